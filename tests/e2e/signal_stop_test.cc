// Stops by signal on the real program, in a terminal and with standard output
// redirected: the extract so far is kept, and the terminal is handed back.
// The input is slow (a FIFO fed a line at a time) or never ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/expected.h"
#include "e2e/pty_harness.h"
#include "platform/fd.h"
#include "support/emulator.h"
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

// How soon after a stop the run must have ended.
constexpr milliseconds kStopWithin{1000};

// Five key lines with their text: together much shorter than one file block,
// so they reach the file only if the stop writes the buffer out.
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

// The last action stopped the run (a key or a signal that is `signal`), and
// the run ended within the bound from that moment.
void expect_stopped_at_once(const TerminalResult& result, int signal) {
  ASSERT_FALSE(result.actions.empty());
  const FiredAction& stop = result.actions.back();
  ASSERT_TRUE(stop.fired);
  EXPECT_FALSE(result.timed_out);
  EXPECT_LT(result.elapsed - stop.at, kStopWithin);
  EXPECT_EQ(result.status, 128 + signal);
}

// A Ctrl-C that comes after the poll said the terminal's input is ready and
// before the read empties that input under the read. The program is held
// between the two (its terminal reads start late) while the terminal has sent
// part of the cursor report, or the key for the exit prompt; the Ctrl-C comes
// in that time and nothing follows it. The read finds nothing, goes back to
// the wait, and the stop ends the run.
TEST(SignalStop, CtrlCWhileTheCursorReportIsReadEndsTheRun) {
  TempDir dir;
  SlowFeed feed(dir.path() + "/feed.txt", fed_lines());
  TerminalRun run;
  run.argv = {KORVANEL_BINARY, "feed.txt", "out.txt"};
  run.cwd = dir.path();
  run.report_byte_gap = milliseconds(30);
  run.report_bytes = 3;  // ESC [ and the first digit
  run.read_delay = milliseconds(200);
  Action interrupt;
  interrupt.after_report_bytes = 3;
  interrupt.delay = milliseconds(40);
  interrupt.keys = "\x03";
  run.actions = {interrupt};
  run.timeout = milliseconds(5000);
  const TerminalResult result = run_in_terminal(run);

  expect_stopped_at_once(result, SIGINT);
  EXPECT_TRUE(result.echo());
  EXPECT_TRUE(result.canonical());
}

// A key typed where the program reads the terminal, then Ctrl-C before the
// read: at the exit prompt, and with the terminal itself as the input file.
struct KeyReadCase {
  const char* name;
  const char* input;
  const char* shown;  // the key is typed once this is on the screen
  milliseconds delay;
  bool answer_cursor_report;
};

void PrintTo(const KeyReadCase& c, std::ostream* os) {
  *os << c.name;
}

const KeyReadCase kKeyReads[] = {
    // No read before the prompt's; the key comes after the prompt's pause,
    // which drops keys typed before it.
    {"ExitPrompt", "nofile.txt", "Hit any key to return to system", milliseconds(400), false},
    {"TerminalAsInput", "/dev/tty", "Output file : OUT.TXT", milliseconds(300), true},
};

class KeyRead : public ::testing::TestWithParam<KeyReadCase> {};

TEST_P(KeyRead, CtrlCBeforeTheReadEndsTheRun) {
  const KeyReadCase& c = GetParam();
  TempDir dir;
  TerminalRun run;
  run.argv = {KORVANEL_BINARY, c.input, "out.txt"};
  run.cwd = dir.path();
  run.answer_cursor_report = c.answer_cursor_report;
  run.read_delay = milliseconds(200);
  Action key;
  key.when_shown = c.shown;
  key.delay = c.delay;
  key.keys = "x";
  Action interrupt;
  interrupt.delay = milliseconds(50);
  interrupt.keys = "\x03";
  run.actions = {key, interrupt};
  run.timeout = milliseconds(5000);
  const TerminalResult result = run_in_terminal(run);

  expect_stopped_at_once(result, SIGINT);
  expect_handed_back(result);
}

INSTANTIATE_TEST_SUITE_P(SignalStop, KeyRead, ::testing::ValuesIn(kKeyReads),
                         case_name<KeyReadCase>);

// SIGTERM or SIGHUP while the terminal takes no output: paused by the user
// (Ctrl-S), or read by nobody with its buffer full. The end's writes wait only
// a moment, the modes come back in any case, and the status is the signal's.
// Output the user paused is resumed, so that the hand-back reaches the terminal.
struct PausedCase {
  const char* name;
  bool ctrl_s;  // else the terminal's reader stops reading
  int signal;
  bool plain;  // TERM=dumb
};

void PrintTo(const PausedCase& c, std::ostream* os) {
  *os << c.name;
}

const PausedCase kPaused[] = {
    {"CtrlSTerminate", true, SIGTERM, false},     {"CtrlSHangUp", true, SIGHUP, false},
    {"UnreadTerminate", false, SIGTERM, false},   {"UnreadHangUp", false, SIGHUP, false},
    {"PlainCtrlSTerminate", true, SIGTERM, true}, {"PlainUnreadHangUp", false, SIGHUP, true},
};

class PausedTerminal : public ::testing::TestWithParam<PausedCase> {};

TEST_P(PausedTerminal, StopEndsTheRunAndRestoresTheModes) {
  const PausedCase& c = GetParam();
  TempDir dir;
  SlowFeed feed(dir.path() + "/feed.txt", fed_lines());
  TerminalRun run;
  run.argv = {KORVANEL_BINARY, "feed.txt", "out.txt"};
  run.cwd = dir.path();
  if (c.plain) run.term = "dumb";
  Action pause;
  // The plain display shows nothing before the end: the time the lines take instead.
  pause.when_shown = c.plain ? "" : progress_text(kFed);
  pause.delay = c.plain ? milliseconds(30) * kFed + milliseconds(400) : kSettle;
  if (c.ctrl_s)
    pause.keys = "\x13";
  else
    pause.stop_reading = true;
  Action stop;
  stop.delay = milliseconds(100);
  stop.signal = c.signal;
  run.actions = {pause, stop};
  run.timeout = milliseconds(5000);
  const TerminalResult result = run_in_terminal(run);

  expect_stopped_at_once(result, c.signal);
  EXPECT_TRUE(result.echo());
  EXPECT_TRUE(result.canonical());
  EXPECT_EQ(read_file(dir.path() + "/out.txt"), entry_lines(1, kFed));
  if (c.ctrl_s) {
    // Resumed: the last count and the hand-back reached the terminal.
    if (!c.plain) expect_handed_back(result);
    bool shown = false;
    for (const std::string& row : result.screen)
      shown |= row.find(progress_text(kFed)) != std::string::npos;
    EXPECT_TRUE(shown) << "the last count never reached the terminal";
  }
}

INSTANTIATE_TEST_SUITE_P(SignalStop, PausedTerminal, ::testing::ValuesIn(kPaused),
                         case_name<PausedCase>);

// Starts the program with standard output to a file, standard input and error
// on /dev/null and no controlling terminal.
kit::Child start_redirected(const std::vector<std::string>& args, const std::string& cwd,
                            const std::string& stdout_path, std::function<void()> in_child = {}) {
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
  launch.in_child = std::move(in_child);
  return kit::start(launch);
}

// Waits until the file at `stdout_path` holds `size` bytes (or the program
// ends, or 8 s pass), then a moment more; gives the deadline it waited for.
Clock::time_point wait_until_shown(const kit::Child& child, const std::string& stdout_path,
                                   std::size_t size) {
  const auto deadline = Clock::now() + milliseconds(8000);
  while (read_file(stdout_path).value_or("").size() < size && Clock::now() < deadline &&
         child.running())
    std::this_thread::sleep_for(milliseconds(5));
  std::this_thread::sleep_for(kSettle);
  return deadline;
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
  const auto deadline = wait_until_shown(child, stdout_path, shown.bytes().size());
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

// Each stop signal, after the extract is kept and the terminal or the stream
// handed back, ends the process by that very signal: whoever started it (a
// shell running a loop) learns that it was stopped, not that it failed.
struct KilledByCase {
  int signal;
  bool terminal;  // else standard output to a file
};

void PrintTo(const KilledByCase& c, std::ostream* os) {
  *os << sigabbrev_np(c.signal) << (c.terminal ? " in a terminal" : " in a stream");
}

class KilledBy : public ::testing::TestWithParam<KilledByCase> {};

TEST_P(KilledBy, TheStopSignalEndsTheProcessAfterTheCleanUp) {
  const KilledByCase& c = GetParam();
  TempDir dir;
  SlowFeed feed(dir.path() + "/feed.txt", fed_lines());
  if (c.terminal) {
    TerminalRun run;
    run.argv = {KORVANEL_BINARY, "feed.txt", "out.txt"};
    run.cwd = dir.path();
    Action stop;
    stop.when_shown = progress_text(kFed);
    stop.delay = kSettle;
    stop.signal = c.signal;
    run.actions = {stop};
    run.timeout = milliseconds(8000);
    const TerminalResult result = run_in_terminal(run);
    expect_stopped_at_once(result, c.signal);
    EXPECT_EQ(result.killed_by, c.signal);
    expect_handed_back(result);
  } else {
    TempDir stdout_dir;
    const std::string stdout_path = stdout_dir.path() + "/stdout";
    // Cores allowed, so that one would be written if the stop left one.
    kit::Child child =
        start_redirected({KORVANEL_BINARY, "feed.txt", "out.txt"}, dir.path(), stdout_path, [] {
          rlimit core{};
          ::getrlimit(RLIMIT_CORE, &core);
          core.rlim_cur = core.rlim_max;
          ::setrlimit(RLIMIT_CORE, &core);
        });
    ASSERT_TRUE(child.started());
    const Stream shown = fed_and_shown();
    const auto deadline = wait_until_shown(child, stdout_path, shown.bytes().size());
    child.signal(c.signal);
    bool killed = false;
    EXPECT_EQ(child.wait_until(deadline + milliseconds(2000), killed), 128 + c.signal);
    EXPECT_FALSE(killed);
    EXPECT_EQ(child.killed_by(), c.signal);
    const std::string all_out = read_file(stdout_path).value_or("");
    EXPECT_EQ(all_out.substr(0, shown.bytes().size()), shown.bytes());
  }
  EXPECT_EQ(read_file(dir.path() + "/out.txt"), entry_lines(1, kFed));
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    EXPECT_NE(entry.path().filename().string().rfind("core", 0), 0u) << "no core for a clean stop";
}

INSTANTIATE_TEST_SUITE_P(SignalStop, KilledBy,
                         ::testing::Values(KilledByCase{SIGINT, true}, KilledByCase{SIGTERM, true},
                                           KilledByCase{SIGHUP, true}, KilledByCase{SIGQUIT, true},
                                           KilledByCase{SIGINT, false},
                                           KilledByCase{SIGTERM, false},
                                           KilledByCase{SIGHUP, false},
                                           KilledByCase{SIGQUIT, false}),
                         [](const ::testing::TestParamInfo<KilledByCase>& param) {
                           return std::string(param.param.terminal ? "Terminal" : "Stream") +
                                  sigabbrev_np(param.param.signal);
                         });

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

  wait_until_shown(child, stdout_path, shown.bytes().size());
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

  expect_stopped_at_once(result, SIGINT);
  expect_handed_back(result);
  // A line end comes before the hand-back only after a count; with none the
  // cursor is still in column 1 of the row below the box.
  EXPECT_EQ(result.cursor_row, kBelowBox + (c.keyed_lines > 0 ? 1 : 0));
  EXPECT_EQ(result.cursor_col, 1);
  EXPECT_EQ(read_file(dir_.path() + "/out.txt"), entry_lines(1, c.keyed_lines));
}

INSTANTIATE_TEST_SUITE_P(SignalStop, EndlessInput, ::testing::ValuesIn(kEndless),
                         case_name<EndlessCase>);

class IgnoredStop : public ::testing::TestWithParam<int> {};

// A stop signal that whoever started the program left ignored (nohup, a
// background job) stays ignored: the run goes on to its normal end.
TEST_P(IgnoredStop, StaysIgnored) {
  const int ignored = GetParam();
  TempDir dir;
  const std::string fifo = dir.path() + "/feed.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Read and write, so that opening it waits for nobody; closing it ends the input.
  Fd feed(::open(fifo.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(feed.valid());
  TempDir stdout_dir;
  const std::string stdout_path = stdout_dir.path() + "/stdout";
  kit::Child child = start_redirected({KORVANEL_BINARY, "feed.txt", "out.txt"}, dir.path(),
                                      stdout_path, [ignored] { ::signal(ignored, SIG_IGN); });
  ASSERT_TRUE(child.started());

  write_all(feed.get(), entry_line(1));
  Stream shown;
  shown.banner().item("FEED.TXT").item("OUT.TXT").progress(1, 1);
  wait_until_shown(child, stdout_path, shown.bytes().size());
  child.signal(ignored);
  std::this_thread::sleep_for(milliseconds(200));
  ASSERT_TRUE(child.running()) << "ended by signal " << ignored;
  write_all(feed.get(), entry_line(2));
  feed.reset();
  bool killed = false;
  const int status = child.wait_until(Clock::now() + milliseconds(8000), killed);

  EXPECT_FALSE(killed);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read_file(dir.path() + "/out.txt"), entry_lines(1, 2));
}

INSTANTIATE_TEST_SUITE_P(SignalStop, IgnoredStop,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT),
                         [](const ::testing::TestParamInfo<int>& param) {
                           return std::string(sigabbrev_np(param.param));
                         });

}  // namespace
}  // namespace e2e
