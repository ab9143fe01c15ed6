// Stops by signal on the real program, in a terminal and with standard output
// redirected: the extract so far is kept, and the terminal is handed back.
// The input is slow (a FIFO fed a line at a time) or never ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/expected.h"
#include "e2e/pty_harness.h"
#include "platform/fd.h"
#include "support/files.h"
#include "support/process.h"

namespace e2e {
namespace {

using kit::read_file;
using kit::write_all;
using platform::Fd;

// Lines written into a FIFO one at a time, a little apart, as a slow producer
// writes them. The FIFO is held open for reading and writing, so that opening
// it waits for nobody and the program never sees the input end while this is
// alive; the program can only be stopped.
class SlowFeed {
 public:
  SlowFeed(const std::string& path, std::vector<std::string> lines) {
    if (::mkfifo(path.c_str(), 0600) != 0) {
      ADD_FAILURE() << "mkfifo " << path << ": " << std::strerror(errno);
      return;
    }
    fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) {
      ADD_FAILURE() << "open " << path << ": " << std::strerror(errno);
      return;
    }
    feeder_ = std::thread([this, lines = std::move(lines)] {
      for (const std::string& line : lines) {
        std::this_thread::sleep_for(milliseconds(30));
        if (done_) return;
        write_all(fd_, line);
      }
    });
  }
  ~SlowFeed() {
    done_ = true;
    if (feeder_.joinable()) feeder_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  SlowFeed(const SlowFeed&) = delete;
  SlowFeed& operator=(const SlowFeed&) = delete;

 private:
  int fd_ = -1;
  std::atomic<bool> done_{false};
  std::thread feeder_;
};

// How long the program is given to go from showing a count to waiting for the
// next line; the stop is meant to reach it while it waits.
constexpr milliseconds kSettle{100};

// Five key lines with their text: together shorter than one 512-byte file
// buffer, so they reach the file only if the stop writes the buffer out.
constexpr int kFed = 5;

std::vector<std::string> fed_lines() {
  std::vector<std::string> lines;
  for (int n = 1; n <= kFed; ++n) lines.push_back(entry_line(n));
  return lines;
}

TEST(SignalStop, InterruptInTerminalKeepsExtractAndHandsBack) {
  TempDir dir;
  SlowFeed feed(dir.path() + "/feed.txt", fed_lines());
  TerminalRun run;
  run.argv = {KORVANEL_BINARY, "feed.txt", "out.txt"};
  run.cwd = dir.path();
  // A moment after the last count shows, when the program waits for more input.
  Action interrupt;
  interrupt.when_shown = progress_text(kFed);
  interrupt.delay = kSettle;
  interrupt.signal = SIGINT;
  run.actions = {interrupt};
  run.timeout = milliseconds(8000);
  const TerminalResult result = run_in_terminal(run);

  ASSERT_EQ(result.actions.size(), 1u);
  EXPECT_TRUE(result.actions[0].fired);
  // The program had the terminal to itself when the signal came.
  EXPECT_EQ(result.actions[0].modes.c_lflag & (ECHO | ICANON), 0u);
  EXPECT_EQ(result.status, 128 + SIGINT);
  expect_handed_back(result);
  EXPECT_EQ(read_file(dir.path() + "/out.txt"), entry_lines(1, kFed));
}

// Starts the program with standard output to a file, standard input and error
// on /dev/null and no controlling terminal.
kit::Child start_redirected(const std::vector<std::string>& args, const std::string& cwd,
                            const std::string& stdout_path) {
  const Fd out(::open(stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  const Fd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!out.valid() || !null.valid()) {
    ADD_FAILURE() << "cannot open the program's descriptors: " << std::strerror(errno);
    return {};
  }
  kit::Launch launch;
  launch.argv = args;
  launch.cwd = cwd;
  launch.in = null.get();
  launch.out = out.get();
  launch.err = null.get();
  return kit::start(launch);
}

// What a redirected run writes up to the progress after the last fed line.
Stream fed_and_shown() {
  Stream shown;
  shown.banner().item("FEED.TXT").item("OUT.TXT").progress(1, kFed);
  return shown;
}

// Sends SIGTERM a moment after standard output holds `shown`, then waits for
// the end: the status, and whether the program had to be killed.
std::pair<int, bool> terminate_once_shown(kit::Child& child, const std::string& stdout_path,
                                          const Stream& shown) {
  const auto deadline = Clock::now() + milliseconds(8000);
  while (read_file(stdout_path).value_or("").size() < shown.bytes().size() &&
         Clock::now() < deadline && child.running())
    std::this_thread::sleep_for(milliseconds(5));
  std::this_thread::sleep_for(kSettle);
  child.signal(SIGTERM);
  bool killed = false;
  const int status = child.wait_until(deadline + milliseconds(2000), killed);
  return {status, killed};
}

TEST(SignalStop, TerminateInStreamKeepsExtract) {
  TempDir dir;
  SlowFeed feed(dir.path() + "/feed.txt", fed_lines());
  TempDir stdout_dir;
  const std::string stdout_path = stdout_dir.path() + "/stdout";
  kit::Child child =
      start_redirected({KORVANEL_BINARY, "feed.txt", "out.txt"}, dir.path(), stdout_path);
  ASSERT_TRUE(child.started());

  const Stream shown = fed_and_shown();
  const auto [status, killed] = terminate_once_shown(child, stdout_path, shown);

  EXPECT_FALSE(killed);
  EXPECT_EQ(status, 128 + SIGTERM);
  const std::string all_out = read_file(stdout_path).value_or("");
  EXPECT_EQ(all_out.substr(0, shown.bytes().size()), shown.bytes());
  EXPECT_EQ(read_file(dir.path() + "/out.txt"), entry_lines(1, kFed));
}

// The output is a pipe as well: what waits in the output buffer when the stop
// comes still goes down the pipe, to a reader that is there.
TEST(SignalStop, TerminateWritesOutTheBufferIntoAnOutputPipe) {
  TempDir dir;
  SlowFeed feed(dir.path() + "/feed.txt", fed_lines());
  const std::string out_fifo = dir.path() + "/out.txt";
  ASSERT_EQ(::mkfifo(out_fifo.c_str(), 0600), 0);
  std::string received;
  std::thread reader([&] {
    const int fd = ::open(out_fifo.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(fd, chunk, sizeof chunk)) > 0)
      received.append(chunk, static_cast<std::size_t>(n));
    ::close(fd);
  });
  TempDir stdout_dir;
  const std::string stdout_path = stdout_dir.path() + "/stdout";
  kit::Child child =
      start_redirected({KORVANEL_BINARY, "feed.txt", "out.txt"}, dir.path(), stdout_path);
  ASSERT_TRUE(child.started());

  const auto [status, killed] = terminate_once_shown(child, stdout_path, fed_and_shown());
  reader.join();

  EXPECT_FALSE(killed);
  EXPECT_EQ(status, 128 + SIGTERM);
  EXPECT_EQ(received, entry_lines(1, kFed));
}

// Input that never ends a line: NUL bytes are dropped and do not count toward
// the line limit, so only a stop can end the run, and it must do so at once.
struct EndlessCase {
  const char* name;
  std::string input;  // the input name, in the working directory or absolute
  std::string shown;  // the input name as the box shows it
  int keyed_lines;    // entry lines before the NUL bytes
};

void PrintTo(const EndlessCase& c, std::ostream* os) {
  *os << c.name;
}

const EndlessCase kEndless[] = {
    {"DevZero", "/dev/zero", "/DEV/ZERO", 0},
    // 20 GiB of which only the first lines take space on the disk.
    {"SparseFile", "sparse.txt", "SPARSE.TXT", 3},
};

constexpr milliseconds kStopWithin{1000};

class EndlessInput : public ::testing::TestWithParam<EndlessCase> {
 protected:
  void SetUp() override {
    const EndlessCase& c = GetParam();
    if (c.input == "/dev/zero") return;
    const std::string path = dir_.path() + "/" + c.input;
    kit::write_file(path, entry_lines(1, c.keyed_lines));
    if (::truncate(path.c_str(), off_t{20} << 30) != 0)
      GTEST_SKIP() << "no room for a sparse file: " << std::strerror(errno);
  }
  TempDir dir_;
};

TEST_P(EndlessInput, TerminateInStreamEndsAtOnceAndKeepsExtract) {
  const EndlessCase& c = GetParam();
  TempDir stdout_dir;
  const std::string stdout_path = stdout_dir.path() + "/stdout";
  kit::Child child =
      start_redirected({KORVANEL_BINARY, c.input, "out.txt"}, dir_.path(), stdout_path);
  ASSERT_TRUE(child.started());
  Stream shown;
  shown.banner().item(c.shown).item("OUT.TXT");
  if (c.keyed_lines > 0) shown.progress(1, c.keyed_lines);

  const auto deadline = Clock::now() + milliseconds(8000);
  while (read_file(stdout_path).value_or("").size() < shown.bytes().size() &&
         Clock::now() < deadline && child.running())
    std::this_thread::sleep_for(milliseconds(5));
  std::this_thread::sleep_for(kSettle);
  ASSERT_TRUE(child.running()) << "the program ended on its own";
  // Busy inside one endless line, the program still hands over what it printed.
  EXPECT_EQ(read_file(stdout_path).value_or(""), shown.bytes());
  child.signal(SIGTERM);
  bool killed = false;
  const int status = child.wait_until(Clock::now() + kStopWithin, killed);

  EXPECT_FALSE(killed) << "SIGTERM was not acted on within " << kStopWithin.count() << " ms";
  EXPECT_EQ(status, 128 + SIGTERM);
  EXPECT_EQ(read_file(stdout_path).value_or("").substr(0, shown.bytes().size()), shown.bytes());
  EXPECT_EQ(read_file(dir_.path() + "/out.txt"), entry_lines(1, c.keyed_lines));
}

TEST_P(EndlessInput, CtrlCInTerminalEndsAtOnceAndHandsBack) {
  const EndlessCase& c = GetParam();
  TerminalRun run;
  run.argv = {KORVANEL_BINARY, c.input, "out.txt"};
  run.cwd = dir_.path();
  Action interrupt;
  // Busy inside one endless line, the program still shows the last count.
  interrupt.when_shown = c.keyed_lines > 0 ? progress_text(c.keyed_lines) : "OUT.TXT";
  interrupt.delay = kSettle;
  interrupt.keys = "\x03";
  run.actions = {interrupt};
  run.timeout = milliseconds(6000);
  const TerminalResult result = run_in_terminal(run);

  ASSERT_EQ(result.actions.size(), 1u);
  ASSERT_TRUE(result.actions[0].fired);
  EXPECT_FALSE(result.timed_out);
  EXPECT_LT(result.elapsed - result.actions[0].at, kStopWithin);
  EXPECT_EQ(result.status, 128 + SIGINT);
  expect_handed_back(result);
  EXPECT_EQ(read_file(dir_.path() + "/out.txt"), entry_lines(1, c.keyed_lines));
}

INSTANTIATE_TEST_SUITE_P(SignalStop, EndlessInput, ::testing::ValuesIn(kEndless),
                         case_name<EndlessCase>);

}  // namespace
}  // namespace e2e
