// Stops by signal on the real program while its output cannot go on: a full
// pipe whose reader has stopped reading, a reader that has gone, and a
// terminal that takes nothing while Ctrl-Z hands it back.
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

// How long the program is given to go from showing a count to waiting for the
// next line; the stop is meant to reach it while it waits.
constexpr milliseconds kSettle{100};

// How soon after a stop the run must have ended.
constexpr milliseconds kStopWithin{1000};

// ---------------------------------------------------------------------------
// Output that cannot go on: a full pipe whose reader has stopped reading, and
// a pipe whose reader has gone.

// Entry lines enough for an extract and a progress stream well beyond a
// pipe's 64 KiB.
constexpr int kManyEntries = 6000;

// Bytes waiting in a pipe, seen from its read end.
int waiting_in(int read_fd) {
  int bytes = 0;
  return ::ioctl(read_fd, FIONREAD, &bytes) == 0 ? bytes : -1;
}

// Waits until the pipe holds nearly all it can take, so that the next write
// has to wait; false when the program ended or the time ran out first.
bool wait_until_full(int read_fd, const kit::Child& child) {
  const int size = ::fcntl(read_fd, F_GETPIPE_SZ);
  const auto deadline = Clock::now() + milliseconds(8000);
  while (waiting_in(read_fd) < size - 4096) {
    if (Clock::now() >= deadline || !child.running()) return false;
    std::this_thread::sleep_for(milliseconds(5));
  }
  std::this_thread::sleep_for(kSettle);
  return true;
}

// The program on in.txt and out.txt in `dir`, with standard output on `out`
// and nothing on standard input and error.
kit::Launch into_stdout(const TempDir& dir, int out, const Fd& null) {
  kit::Launch launch;
  launch.argv = {KORVANEL_BINARY, "in.txt", "out.txt"};
  launch.cwd = dir.path();
  launch.in = null.get();
  launch.out = out;
  launch.err = null.get();
  return launch;
}

struct FullPipeCase {
  const char* name;
  bool output_file;  // the output file is the FIFO; else standard output is the pipe
  // Standard output is a full medium instead, which refuses every write at once
  // (as a full disk does), and entry lines come without end.
  bool full_medium = false;
};

// Entry lines written into a FIFO as fast as the program takes them, until
// this goes: the program is busy printing when a stop comes.
class EndlessFeed {
 public:
  explicit EndlessFeed(const std::string& path) {
    if (::mkfifo(path.c_str(), 0600) != 0) {
      ADD_FAILURE() << "mkfifo " << path << ": " << std::strerror(errno);
      return;
    }
    // Read and write, so that opening it waits for nobody.
    fd_ = Fd(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (!fd_.valid()) {
      ADD_FAILURE() << "open " << path << ": " << std::strerror(errno);
      return;
    }
    feeder_ = std::thread([this] {
      std::string pending;
      std::size_t sent = 0;
      for (int n = 1; !done_;) {
        if (sent == pending.size()) {
          pending = entry_lines(n, n + 99);
          n += 100;
          sent = 0;
        }
        const ssize_t w = ::write(fd_.get(), pending.data() + sent, pending.size() - sent);
        if (w > 0) {
          sent += static_cast<std::size_t>(w);
        } else {
          pollfd room{fd_.get(), POLLOUT, 0};
          ::poll(&room, 1, 10);
        }
      }
    });
  }
  ~EndlessFeed() {
    done_ = true;
    if (feeder_.joinable()) feeder_.join();
  }
  EndlessFeed(const EndlessFeed&) = delete;
  EndlessFeed& operator=(const EndlessFeed&) = delete;

 private:
  Fd fd_;
  std::atomic<bool> done_{false};
  std::thread feeder_;
};

// Waits until the file at `path` holds something: the run is busy writing.
// False when the program ended or the time ran out first. No moment more: the
// endless input would have it write tens of megabytes meanwhile, and its end
// would then wait on the disk rather than on the stop.
bool wait_until_written(const std::string& path, const kit::Child& child) {
  const auto deadline = Clock::now() + milliseconds(8000);
  while (read_file(path).value_or("").empty()) {
    if (Clock::now() >= deadline || !child.running()) return false;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return child.running();
}

void PrintTo(const FullPipeCase& c, std::ostream* os) {
  *os << c.name;
}

class FullPipe : public ::testing::TestWithParam<FullPipeCase> {};

// SIGTERM while a write waits on a full pipe ends the run at once: the wait
// for the output FIFO to become writable gives way to the stop, and so does a
// write to standard output that the signal interrupts. What reached the output
// is the start of the extract: into the FIFO the blocks that fitted, into the
// file every line read before the stop. Standard output that refuses every
// write does not hold up the end either: the bytes the end hands over are lost
// at once, as those of the run were.
TEST_P(FullPipe, TerminateEndsTheRunAtOnce) {
  const FullPipeCase& c = GetParam();
  TempDir dir;
  const std::string extract = entry_lines(1, kManyEntries);
  std::optional<EndlessFeed> endless;
  if (c.full_medium)
    endless.emplace(dir.path() + "/in.txt");
  else
    kit::write_file(dir.path() + "/in.txt", extract);
  const std::string out_path = dir.path() + "/out.txt";

  Fd full_read;   // the end that nobody reads
  Fd stdout_end;  // what the program gets as standard output
  if (c.full_medium) {
    stdout_end = Fd(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(stdout_end.valid()) << "/dev/full: " << std::strerror(errno);
  } else if (c.output_file) {
    ASSERT_EQ(::mkfifo(out_path.c_str(), 0600), 0);
    // Open before the program, so that its opening for writing does not wait.
    full_read = Fd(::open(out_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    stdout_end = Fd(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  } else {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    full_read = Fd(fds[0]);
    stdout_end = Fd(fds[1]);
  }
  ASSERT_TRUE(c.full_medium || full_read.valid());
  const Fd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
  kit::Child child = kit::start(into_stdout(dir, stdout_end.get(), null));
  ASSERT_TRUE(child.started());
  stdout_end.reset();

  if (c.full_medium)
    ASSERT_TRUE(wait_until_written(out_path, child)) << "the extract never reached its file";
  else
    ASSERT_TRUE(wait_until_full(full_read.get(), child)) << "the pipe never filled";
  child.signal(SIGTERM);
  bool killed = false;
  const int status = child.wait_until(Clock::now() + kStopWithin, killed);

  EXPECT_FALSE(killed) << "SIGTERM was not acted on within " << kStopWithin.count() << " ms";
  EXPECT_EQ(status, 128 + SIGTERM);
  std::string written;
  if (c.output_file) {
    char chunk[65536];
    for (ssize_t n; (n = ::read(full_read.get(), chunk, sizeof chunk)) > 0;)
      written.append(chunk, static_cast<std::size_t>(n));
  } else {
    written = read_file(out_path).value_or("");
  }
  EXPECT_FALSE(written.empty());
  // Every line read before the stop; the endless input has no end to compare with.
  if (c.full_medium) {
    EXPECT_EQ(written, entry_lines(1, count_lines(written)));
  } else {
    EXPECT_EQ(extract.substr(0, written.size()), written);
  }
  if (!c.output_file) {
    EXPECT_EQ(written.substr(written.size() - std::min<std::size_t>(written.size(), 2)), "\r\n");
  }
}

INSTANTIATE_TEST_SUITE_P(SignalStop, FullPipe,
                         ::testing::Values(FullPipeCase{"OutputFifo", true},
                                           FullPipeCase{"StandardOutput", false},
                                           FullPipeCase{"StandardOutputFullMedium", false, true}),
                         case_name<FullPipeCase>);

// A reader that is still reading when the stop comes gets every byte the run
// printed: the gathered stream is not cut short, and ends with a whole
// progress count (and the stopped run's line end).
TEST(SignalStop, TerminateHandsTheWholeStreamToASlowReader) {
  TempDir dir;
  kit::write_file(dir.path() + "/in.txt", entry_lines(1, 20 * kManyEntries));
  const Fd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
  kit::Launch launch = into_stdout(dir, -1, null);

  // The same run to its end, for the stream it prints.
  const std::string whole_path = dir.path() + "/whole.stdout";
  {
    const Fd whole(::open(whole_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    launch.out = whole.get();
    kit::Child full_run = kit::start(launch);
    ASSERT_TRUE(full_run.started());
    bool killed = false;
    ASSERT_EQ(full_run.wait_until(Clock::now() + milliseconds(8000), killed), 0);
  }
  const std::string full = read_file(whole_path).value_or("");

  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  const Fd read_end(fds[0]);
  Fd write_end(fds[1]);
  launch.out = write_end.get();
  kit::Child child = kit::start(launch);
  ASSERT_TRUE(child.started());
  write_end.reset();

  std::string received;
  std::atomic<std::size_t> received_size{0};
  std::thread reader([&] {
    char chunk[4096];
    for (ssize_t n; (n = ::read(read_end.get(), chunk, sizeof chunk)) > 0;) {
      received.append(chunk, static_cast<std::size_t>(n));
      received_size = received.size();
      std::this_thread::sleep_for(milliseconds(4));
    }
  });
  const auto deadline = Clock::now() + milliseconds(8000);
  while (received_size < 128 * 1024 && child.running() && Clock::now() < deadline)
    std::this_thread::sleep_for(milliseconds(2));
  const bool still_running = child.running();
  child.signal(SIGTERM);
  bool killed = false;
  const int status = child.wait_until(Clock::now() + kStopWithin, killed);
  reader.join();

  ASSERT_TRUE(still_running) << "the run ended before the stop";
  EXPECT_FALSE(killed);
  EXPECT_EQ(status, 128 + SIGTERM);
  std::string shown = received;
  if (full.compare(0, shown.size(), shown) != 0 && shown.size() >= 2 &&
      shown.compare(shown.size() - 2, 2, "\r\n") == 0)
    shown.resize(shown.size() - 2);
  ASSERT_LT(shown.size(), full.size());
  EXPECT_EQ(full.compare(0, shown.size(), shown), 0)
      << "the " << received.size() << " bytes received are not the start of the stream";
  const std::string next = full.substr(shown.size(), 7);
  EXPECT_TRUE(next.rfind("lines", 0) == 0 || next.rfind("\r\nlines", 0) == 0)
      << "the stream stops inside an item, before: " << ::testing::PrintToString(next);
}

// Standard output into a pipe whose reader takes 10 bytes and goes, as
// `| head -c 10` does: the program is not ended by it, the output file gets
// the whole extract and the run ends normally.
TEST(ClosedPipe, StandardOutputReaderGoneLeavesTheRunWhole) {
  TempDir dir;
  const std::string extract = entry_lines(1, kManyEntries);
  kit::write_file(dir.path() + "/in.txt", extract);
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  Fd head(fds[0]);
  Fd stdout_end(fds[1]);
  const Fd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
  kit::Child child = kit::start(into_stdout(dir, stdout_end.get(), null));
  ASSERT_TRUE(child.started());
  stdout_end.reset();

  // The progress alone is more than the pipe holds, so the program is still
  // writing when the reader goes.
  ASSERT_TRUE(wait_until_full(head.get(), child)) << "the pipe never filled";
  char ten[10];
  ASSERT_EQ(::read(head.get(), ten, sizeof ten), 10);
  head.reset();
  bool killed = false;
  const int status = child.wait_until(Clock::now() + milliseconds(8000), killed);

  EXPECT_FALSE(killed);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(std::string(ten, sizeof ten), banner_bytes().substr(0, 10));
  EXPECT_EQ(read_file(dir.path() + "/out.txt"), extract);
}

// Fills the output of the terminal whose other end is `master`, so that the
// program's next write to it finds no room.
void fill_output_of(int master) {
  const Fd slave(::open(::ptsname(master), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(slave.valid());
  const std::string block(1024, '.');
  // The kernel moves part of what waits on to the other end a moment later,
  // which makes room again: filled until no room comes back.
  for (;;) {
    while (::write(slave.get(), block.data(), block.size()) > 0) {
    }
    pollfd p{slave.get(), POLLOUT, 0};
    if (::poll(&p, 1, 50) == 0) return;
  }
}

// Whether the process is stopped, from /proc.
bool stopped(pid_t pid) {
  const std::optional<std::string> text = read_file("/proc/" + std::to_string(pid) + "/stat");
  if (!text) return false;
  const std::size_t name_end = text->rfind(')');
  return name_end != std::string::npos && name_end + 2 < text->size() &&
         (*text)[name_end + 2] == 'T';
}

// The system call the process waits in, and its second argument (for poll,
// the number of descriptors), from /proc; -1 when it runs or cannot be read.
std::pair<long, long> waiting_call(pid_t pid) {
  const std::optional<std::string> text = read_file("/proc/" + std::to_string(pid) + "/syscall");
  long call = -1;
  unsigned long first = 0;
  unsigned long second = 0;
  if (!text || std::sscanf(text->c_str(), "%ld %lx %lx", &call, &first, &second) != 3)
    return {-1, -1};
  return {call, static_cast<long>(second)};
}

// Ctrl-Z, and a continue that comes while the terminal is being handed back
// (the terminal takes no output, so the hand-back waits): the continue is not
// lost, and the run goes on to its end. The program runs as a job in a
// session whose leader waits for it, as under a shell, so that a stop stops it.
TEST(SignalStop, ContinueWhileCtrlZHandsTheTerminalBackIsNotLost) {
  TempDir dir;
  const std::string feed_path = dir.path() + "/feed.txt";
  ASSERT_EQ(::mkfifo(feed_path.c_str(), 0600), 0);
  // Held for reading and writing: the program's open waits for nobody, and
  // its input ends when this closes.
  Fd feed(::open(feed_path.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(feed.valid());
  write_all(feed.get(), entry_line(1));
  int master_fd = -1;
  int slave_fd = -1;
  winsize size{25, 80, 0, 0};
  ASSERT_EQ(::openpty(&master_fd, &slave_fd, nullptr, nullptr, &size), 0);
  const Fd master(master_fd);
  Fd slave(slave_fd);
  int job_pipe[2];
  ASSERT_EQ(::pipe2(job_pipe, O_CLOEXEC), 0);
  Fd job_read(job_pipe[0]);
  Fd job_write(job_pipe[1]);

  const pid_t leader = ::fork();
  ASSERT_GE(leader, 0);
  if (leader == 0) {
    // Only the test may end the input.
    feed.reset();
    if (::setsid() < 0 || ::ioctl(slave.get(), TIOCSCTTY, 0) != 0) ::_exit(120);
    ::signal(SIGTTOU, SIG_IGN);
    int go[2];
    if (::pipe(go) != 0) ::_exit(121);
    const pid_t job = ::fork();
    if (job == 0) {
      ::signal(SIGTTOU, SIG_DFL);
      ::setpgid(0, 0);
      char byte;
      if (::read(go[0], &byte, 1) != 1) ::_exit(122);
      for (int fd = 0; fd <= 2; ++fd) ::dup2(slave.get(), fd);
      if (::chdir(dir.path().c_str()) != 0) ::_exit(123);
      ::execl(KORVANEL_BINARY, KORVANEL_BINARY, "feed.txt", "out.txt", nullptr);
      ::_exit(127);
    }
    ::setpgid(job, job);
    ::tcsetpgrp(slave.get(), job);
    if (::write(go[1], "!", 1) != 1 || ::write(job_write.get(), &job, sizeof job) != sizeof job)
      ::_exit(124);
    int status = 0;
    if (::waitpid(job, &status, 0) != job) ::_exit(125);
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 100);
  }
  job_write.reset();
  slave.reset();
  pid_t job = -1;
  // Whatever ends the test, the job and its leader go.
  struct Reap {
    ~Reap() {
      if (job > 0) ::kill(job, SIGKILL);
      if (!reaped) ::waitpid(leader, nullptr, 0);
    }
    pid_t leader;
    pid_t job = -1;
    bool reaped = false;
  } reap{leader};
  ASSERT_EQ(::read(job_read.get(), &job, sizeof job), static_cast<ssize_t>(sizeof job));
  reap.job = job;

  kit::Emulator terminal(25, 80);
  bool reading = true;
  // Reads what the program sent and answers its cursor query, until `done`
  // or the deadline; gives whether `done` came.
  const auto pump_until = [&](const std::function<bool()>& done) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
      if (done()) return true;
      if (!reading) {
        std::this_thread::yield();
        continue;
      }
      pollfd p{master.get(), POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(master.get(), buffer, sizeof buffer);
      if (n <= 0) continue;
      terminal.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
      const std::string answer = terminal.take_answer();
      if (!answer.empty()) write_all(master.get(), answer);
    }
    return done();
  };
  const auto waits_in_poll_on = [&](long descriptors) {
    return [&, descriptors] {
      const auto [call, count] = waiting_call(job);
      return call == 7 && count == descriptors;
    };
  };
  int status = -1;
  const auto leader_ended = [&] {
    if (status >= 0) return true;
    int raw = 0;
    if (::waitpid(leader, &raw, WNOHANG) != leader) return false;
    reap.reaped = true;
    reap.job = -1;
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 200;
    return true;
  };

  // The program shows its count and waits for the next line.
  ASSERT_TRUE(pump_until([&] { return terminal.shows(progress_text(1)); }));
  bool handing_back = false;
  for (int attempt = 0; attempt < 5 && !handing_back; ++attempt) {
    ASSERT_TRUE(pump_until(waits_in_poll_on(3)));
    // Nobody reads the terminal now, and its output is full.
    reading = false;
    fill_output_of(master.get());
    ::kill(job, SIGTSTP);
    // The hand-back waits for room to write; where the terminal still took
    // it, the program stopped, and is continued to try again.
    ASSERT_TRUE(pump_until([&] { return waits_in_poll_on(2)() || stopped(job); }));
    handing_back = !stopped(job);
    ::kill(job, SIGCONT);
    reading = true;
  }
  ASSERT_TRUE(handing_back);
  // Once the terminal has drawn the run again, its input ends.
  pump_until([&] { return waits_in_poll_on(3)() || leader_ended(); });
  feed.reset();
  ASSERT_TRUE(pump_until(leader_ended)) << "the program stayed stopped";
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read_file(dir.path() + "/out.txt"), entry_line(1));
}

}  // namespace
}  // namespace e2e
