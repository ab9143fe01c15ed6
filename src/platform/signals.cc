#include "platform/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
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
volatile std::sig_atomic_t g_redraw = 0;
int g_redraw_pipe[2] = {-1, -1};
int g_redraw_watches = 0;
SuspendHandOver g_hand_over;

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void set_action(int signal, SignalHandler handler) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: see the header
  sigaction(signal, &action, nullptr);
}

void poke(int fd) {
  if (fd < 0) return;
  const int saved_errno = errno;
  [[maybe_unused]] const ssize_t n = ::write(fd, "!", 1);
  errno = saved_errno;
}

// The program's own pipes live this high, out of the way of the numbers a
// user types as /dev/fd/N and of those a shell hands on.
constexpr int kOwnDescriptorFloor = 200;

// A descriptor out of the way: above the floor when the limit allows, and in
// any case above the standard ones, which may still be closed at this point.
int out_of_the_way(int fd) {
  if (fd < 0 || fd >= kOwnDescriptorFloor) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, kOwnDescriptorFloor);
  if (moved < 0 && fd <= STDERR_FILENO) moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return fd;
  ::close(fd);
  return moved;
}

void open_pipe(int (&fds)[2]) {
  if (fds[0] >= 0) return;
  int opened[2];
  if (pipe2(opened, O_NONBLOCK | O_CLOEXEC) != 0) return;
  fds[0] = out_of_the_way(opened[0]);
  fds[1] = out_of_the_way(opened[1]);
}

bool same_pipe(const struct stat& st, int fd) {
  struct stat own {};
  return fd >= 0 && ::fstat(fd, &own) == 0 && own.st_dev == st.st_dev && own.st_ino == st.st_ino;
}

void close_pipe(int (&fds)[2]) {
  for (int& fd : fds) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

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
  poke(g_wake_pipe[1]);
}

void on_suspend(int) {
  const int saved_errno = errno;
  // The stop is made pending before the output is handed over, while this
  // handler keeps SIGTSTP blocked: a continue that comes meanwhile makes the
  // kernel drop it, so the run goes on instead of stopping for good. Once
  // unblocked, the default action stops the process unless that happened.
  set_action(SIGTSTP, SIG_DFL);
  raise(SIGTSTP);
  if (g_hand_over.leave != nullptr) g_hand_over.leave();
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  set_action(SIGTSTP, on_suspend);
  if (g_hand_over.resume != nullptr) g_hand_over.resume();
  errno = saved_errno;
}

void on_resize(int) {
  RedrawWatch::request();
}

}  // namespace

bool ignored_at_start(int signal) {
  struct sigaction current {};
  return sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

bool install_handler(int signal, SignalHandler handler) {
  if (ignored_at_start(signal)) return false;
  set_action(signal, handler);
  return true;
}

void restore_default(int signal, SignalHandler handler) {
  struct sigaction current {};
  if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler == handler)
    set_action(signal, SIG_DFL);
}

void end_by_signal(int signal) {
  if (signal == SIGQUIT) {
    rlimit core{};
    if (getrlimit(RLIMIT_CORE, &core) == 0) {
      core.rlim_cur = 0;
      setrlimit(RLIMIT_CORE, &core);
    }
  }
  set_action(signal, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal);
}

Signals::Signals() {
  // The handlers come first of all: a stop that arrives while the program
  // starts is honoured like any other, never taken by the default action.
  // A signal ignored by whoever started the program (nohup) stays ignored.
  for (int signal : kStopSignals) install_handler(signal, on_stop);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);

  open_pipe(g_wake_pipe);
  // A stop that came before the pipe was there still ends every wait.
  if (g_stop_signal != 0) poke(g_wake_pipe[1]);
}

Signals::~Signals() {
  for (int signal : kStopSignals) restore_default(signal, on_stop);
  close_pipe(g_wake_pipe);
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

bool install_suspend(SuspendHandOver hand_over) {
  if (ignored_at_start(SIGTSTP)) return false;
  g_hand_over = hand_over;
  set_action(SIGTSTP, on_suspend);
  return true;
}

void remove_suspend() {
  restore_default(SIGTSTP, on_suspend);
}

bool is_own_pipe(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return false;
  // Both ends of a pipe are one file.
  return same_pipe(st, g_wake_pipe[0]) || same_pipe(st, g_redraw_pipe[0]);
}

RedrawWatch::RedrawWatch() {
  if (g_redraw_watches++ > 0) return;
  open_pipe(g_redraw_pipe);
  g_redraw = 0;
  install_handler(SIGWINCH, on_resize);
}

RedrawWatch::~RedrawWatch() {
  if (--g_redraw_watches > 0) return;
  restore_default(SIGWINCH, on_resize);
  close_pipe(g_redraw_pipe);
  g_redraw = 0;
}

int RedrawWatch::fd() {
  return g_redraw_pipe[0];
}

void RedrawWatch::request() {
  g_redraw = 1;
  poke(g_redraw_pipe[1]);
}

bool RedrawWatch::due() {
  return g_redraw != 0;
}

bool RedrawWatch::take() {
  if (!g_redraw) return false;
  g_redraw = 0;
  if (g_redraw_pipe[0] >= 0) {
    char drain[64];
    while (::read(g_redraw_pipe[0], drain, sizeof drain) > 0) {
    }
  }
  return true;
}

}  // namespace platform
