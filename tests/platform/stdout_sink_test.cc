#include "platform/stdout_sink.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "platform/fd.h"
#include "platform/signals.h"

namespace platform {
namespace {

// A StdoutSink in a child process of its own, its standard output a pipe that
// the test reads. The child is in a process group of its own, so that a stop
// signal stops it wherever the tests run.
struct SinkChild {
  explicit SinkChild(const std::function<void(StdoutSink&)>& body) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::setpgid(0, 0);
      ::dup2(fds[1], STDOUT_FILENO);
      {
        StdoutSink sink;
        body(sink);
      }
      ::_exit(0);
    }
    ::close(fds[1]);
    out = Fd(fds[0]);
  }
  ~SinkChild() {
    if (pid > 0 && !reaped) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  // Waits up to `ms` for the child to stop or end; gives its wait status, or
  // -1 when it did neither.
  int wait_for_change(int ms) {
    for (int waited = 0; waited < ms; waited += 5) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG | WUNTRACED) == pid) {
        if (!WIFSTOPPED(status)) reaped = true;
        return status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
  }
  // What the pipe holds now.
  std::string available() const {
    std::string bytes;
    for (;;) {
      pollfd p{out.get(), POLLIN, 0};
      if (::poll(&p, 1, 0) != 1) break;
      char chunk[4096];
      const ssize_t n = ::read(out.get(), chunk, sizeof chunk);
      if (n <= 0) break;
      bytes.append(chunk, static_cast<std::size_t>(n));
    }
    return bytes;
  }

  pid_t pid = -1;
  Fd out;
  bool reaped = false;
};

void write_text(StdoutSink& sink, const std::string& text) {
  sink.write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

TEST(StdoutSink, CtrlZHandsTheGatheredBytesOverBeforeTheStop) {
  SinkChild child([](StdoutSink& sink) {
    sink.hand_over_on_suspend();
    write_text(sink, "gathered");
    ::raise(SIGTSTP);
    write_text(sink, ", resumed");
  });
  ASSERT_GT(child.pid, 0);
  const int stopped = child.wait_for_change(5000);
  ASSERT_TRUE(stopped != -1 && WIFSTOPPED(stopped)) << stopped;
  EXPECT_EQ(child.available(), "gathered");
  ::kill(child.pid, SIGCONT);
  const int ended = child.wait_for_change(5000);
  ASSERT_TRUE(ended != -1 && WIFEXITED(ended)) << ended;
  EXPECT_EQ(child.available(), ", resumed");
}

TEST(StdoutSink, BytesThatWaitedAreHandedOverAtThePace) {
  SinkChild child([](StdoutSink& sink) {
    write_text(sink, "waited");
    const timespec pause{0, 80'000'000};
    ::nanosleep(&pause, nullptr);
    sink.pace();
    ::raise(SIGSTOP);
  });
  ASSERT_GT(child.pid, 0);
  const int stopped = child.wait_for_change(5000);
  ASSERT_TRUE(stopped != -1 && WIFSTOPPED(stopped)) << stopped;
  EXPECT_EQ(child.available(), "waited");
  ::kill(child.pid, SIGCONT);
}

// After a stop signal the last bytes go out only as far as the pipe takes
// them: a reader that never reads must not keep the program from ending.
TEST(StdoutSink, AfterAStopAFullPipeDoesNotHoldTheEnd) {
  SinkChild child([](StdoutSink& sink) {
    Signals signals;
    ::raise(SIGTERM);
    write_text(sink, std::string(1 << 20, 'x'));
    write_text(sink, "more");
  });
  ASSERT_GT(child.pid, 0);
  const int ended = child.wait_for_change(5000);
  ASSERT_TRUE(ended != -1 && WIFEXITED(ended)) << "the child still waits on the pipe";
}

}  // namespace
}  // namespace platform
