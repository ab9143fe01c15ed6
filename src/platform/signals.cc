#include "platform/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>

namespace platform {

namespace {

// Written by the handlers, so it cannot live in an object.
volatile std::sig_atomic_t g_stop_signal = 0;
// When the stop arrived (monotonic milliseconds): the end's waits are bounded from there.
std::atomic<std::int64_t> g_stop_at{0};
static_assert(std::atomic<std::int64_t>::is_always_lock_free);
int g_wake_pipe[2] = {-1, -1};

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

std::int64_t monotonic_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

void on_stop(int signal) {
  if (g_stop_signal == 0) {
    g_stop_at.store(monotonic_ms(), std::memory_order_relaxed);
    g_stop_signal = signal;
  }
  if (g_wake_pipe[1] >= 0) {
    const int saved_errno = errno;
    [[maybe_unused]] const ssize_t n = ::write(g_wake_pipe[1], "!", 1);
    errno = saved_errno;
  }
}

// A descriptor above the standard ones, which may still be closed at this point.
int above_standard(int fd) {
  if (fd < 0 || fd > STDERR_FILENO) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  ::close(fd);
  return moved;
}

}  // namespace

Signals::Signals() {
  // The handlers come first of all: a stop that arrives while the program
  // starts is honoured like any other, never taken by the default action.
  struct sigaction action {};
  action.sa_handler = on_stop;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked read must return and look at the flag
  for (int signal : kStopSignals) {
    // A signal ignored by whoever started the program (nohup, a background
    // job) stays ignored.
    struct sigaction inherited {};
    if (sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) continue;
    sigaction(signal, &action, nullptr);
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);

  if (g_wake_pipe[0] < 0) {
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
      g_wake_pipe[0] = above_standard(fds[0]);
      g_wake_pipe[1] = above_standard(fds[1]);
    }
  }
  // A stop that came before the pipe was there still ends every wait.
  if (g_stop_signal != 0 && g_wake_pipe[1] >= 0) {
    [[maybe_unused]] const ssize_t n = ::write(g_wake_pipe[1], "!", 1);
  }
}

Signals::~Signals() {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int signal : kStopSignals) {
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler == on_stop)
      sigaction(signal, &dfl, nullptr);
  }
  for (int& fd : g_wake_pipe) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

int Signals::pending() const {
  return g_stop_signal;
}

bool Signals::stop_pending() {
  return g_stop_signal != 0;
}

int Signals::wake_fd() {
  return g_wake_pipe[0];
}

int Signals::patience_left_ms(int bound_ms) {
  if (g_stop_signal == 0) return bound_ms;
  const std::int64_t left = g_stop_at.load(std::memory_order_relaxed) + bound_ms - monotonic_ms();
  return left <= 0 ? 0 : static_cast<int>(left);
}

void suspend_by_default() {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(SIGTSTP, &dfl, nullptr);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  raise(SIGTSTP);
}

}  // namespace platform
