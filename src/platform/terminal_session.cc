#include "platform/terminal_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "platform/signals.h"
#include "platform/terminal_io.h"

namespace platform {

namespace {

// What a take of the input modes found and what it set. Runs that overlap on
// one terminal each find the modes another has set, so a hand-back puts back
// only what its take changed, and only where it is still as set.
struct ModeTake {
  termios found{};
  termios set{};
};

// Holds an advisory lock on the terminal for a look at its modes and the
// change that follows, so that two runs do not interleave theirs. Waits a
// short while at most: a run stopped while it holds the lock must not hold
// up the others for good. Safe in a signal handler.
class ModeLock {
 public:
  explicit ModeLock(int fd) : fd_(fd) {
    for (int tries = 0; tries < 200; ++tries) {
      if (flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        held_ = true;
        return;
      }
      if (errno != EWOULDBLOCK && errno != EINTR) return;
      timespec pause{0, 1'000'000};
      nanosleep(&pause, nullptr);
    }
  }
  ~ModeLock() {
    if (held_) flock(fd_, LOCK_UN);
  }
  ModeLock(const ModeLock&) = delete;
  ModeLock& operator=(const ModeLock&) = delete;

 private:
  int fd_;
  bool held_ = false;
};

// Echo and line input off, signals on, a read returns at the first byte; only
// what differs is set. Safe in a signal handler.
bool take_modes(int fd, ModeTake& take) {
  const int saved_errno = errno;
  const ModeLock lock(fd);
  if (tcgetattr(fd, &take.found) != 0) return false;
  take.set = take.found;
  take.set.c_lflag &= static_cast<tcflag_t>(~(ECHO | ICANON));
  take.set.c_cc[VMIN] = 1;
  take.set.c_cc[VTIME] = 0;
  if (take.set.c_lflag != take.found.c_lflag || take.set.c_cc[VMIN] != take.found.c_cc[VMIN] ||
      take.set.c_cc[VTIME] != take.found.c_cc[VTIME])
    // TCSANOW keeps the keys typed ahead in the input queue.
    tcsetattr(fd, TCSANOW, &take.set);
  errno = saved_errno;
  return true;
}

// Puts back what `take` changed where the terminal still has it as set.
// Safe in a signal handler.
void give_back_modes(int fd, const ModeTake& take, int when) {
  const int saved_errno = errno;
  const ModeLock lock(fd);
  termios now{};
  if (tcgetattr(fd, &now) == 0) {
    termios back = now;
    for (const tcflag_t flag : {ECHO, ICANON}) {
      const bool changed = ((take.found.c_lflag ^ take.set.c_lflag) & flag) != 0;
      if (changed && ((now.c_lflag ^ take.set.c_lflag) & flag) == 0)
        back.c_lflag = (back.c_lflag & ~flag) | (take.found.c_lflag & flag);
    }
    for (const int index : {VMIN, VTIME}) {
      if (take.found.c_cc[index] != take.set.c_cc[index] && now.c_cc[index] == take.set.c_cc[index])
        back.c_cc[index] = take.found.c_cc[index];
    }
    if (back.c_lflag != now.c_lflag || back.c_cc[VMIN] != now.c_cc[VMIN] ||
        back.c_cc[VTIME] != now.c_cc[VTIME])
      tcsetattr(fd, when, &back);
  }
  errno = saved_errno;
}

// What the Ctrl-Z handler needs to hand the terminal back and take it again.
// A signal handler can reach nothing else, so this one record is global; the
// session's take of the modes lives here too, as a resume takes them afresh.
struct SuspendState {
  int fd = -1;
  ModeTake modes;
  volatile std::sig_atomic_t drawing = 0;  // the renderer has sent its modes
  volatile std::sig_atomic_t region_set = 0;
  volatile std::sig_atomic_t row = 1;
  volatile std::sig_atomic_t col = 1;
  volatile std::sig_atomic_t resumed = 0;
  // Continued outside the foreground (bg): the terminal is the shell's, as for
  // a run started in the background, and stays so until the end.
  volatile std::sig_atomic_t background = 0;
};
SuspendState g_suspend;

// Ctrl-Z in console mode: the terminal's modes and the cursor go back to what
// the shell expects, and are taken again once the program is continued.
void leave_terminal() {
  if (g_suspend.background) return;
  char leave[64];
  std::size_t n = 0;
  if (g_suspend.drawing) {
    if (g_suspend.region_set) {
      std::memcpy(leave + n, "\x1b[r", 3);
      n += 3;
    }
    n += format_move(leave + n, g_suspend.row, g_suspend.col);
    // The shell's job message goes on a fresh line, not over the progress.
    if (g_suspend.col != 1) {
      std::memcpy(leave + n, "\r\n", 2);
      n += 2;
    }
    std::memcpy(leave + n, "\x1b[?25h\x1b[?7h", 11);
    n += 11;
  }
  write_terminal(g_suspend.fd, leave, n);
  give_back_modes(g_suspend.fd, g_suspend.modes, TCSADRAIN);
}

void take_terminal_again() {
  // Taking the modes or asking the cursor from there would stop the run
  // again at once.
  if (g_suspend.background || !in_foreground(g_suspend.fd)) {
    g_suspend.background = 1;
    g_suspend.drawing = 0;
    RedrawWatch::request();
    return;
  }
  take_modes(g_suspend.fd, g_suspend.modes);
  g_suspend.resumed = 1;
  RedrawWatch::request();
}

}  // namespace

TerminalSession::TerminalSession(int fd) : fd_(fd) {
  termios modes{};
  if (tcgetattr(fd_.get(), &modes) != 0) return;
  // Reads and writes never block: every wait is a poll that a stop ends. The
  // setting is taken off again where the descriptor is shared with others.
  const int flags = fcntl(fd_.get(), F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK) == 0 && fcntl(fd_.get(), F_SETFL, flags | O_NONBLOCK) == 0)
    blocking_flags_ = flags;
  // Started in the background: the modes are the foreground job's, and
  // changing them, or asking the terminal anything, would stop this run.
  if (!in_foreground(fd_.get())) {
    background_ = true;
    return;
  }
  if (!take_modes(fd_.get(), g_suspend.modes)) return;
  saved_ = true;
  g_suspend.fd = fd_.get();
  g_suspend.resumed = 0;
  g_suspend.drawing = 0;
  g_suspend.background = 0;
  install_suspend({leave_terminal, take_terminal_again});
}

TerminalSession::~TerminalSession() {
  restore("");
}

void TerminalSession::set_drawing(bool region_set, int row, int col) {
  g_suspend.drawing = 1;
  g_suspend.region_set = region_set;
  g_suspend.row = row;
  g_suspend.col = col;
}

bool TerminalSession::background() const {
  return background_ || moved_to_background();
}

bool moved_to_background() {
  return g_suspend.fd >= 0 && g_suspend.background;
}

bool TerminalSession::take_resumed() {
  if (!g_suspend.resumed) return false;
  g_suspend.resumed = 0;
  return true;
}

void TerminalSession::restore(const std::string& leave) {
  if (restored_) return;
  restored_ = true;
  remove_suspend();
  if (!leave.empty()) write_terminal(fd_.get(), leave.data(), leave.size());
  // Moved to the background, the modes went back at the stop, and a look at
  // the input would stop the run.
  if (g_suspend.background) saved_ = false;
  give_back_input();
  // After a stop the modes come back at once: output that cannot drain (a
  // paused terminal) must not hold them off.
  if (saved_)
    give_back_modes(fd_.get(), g_suspend.modes, Signals::stop_pending() ? TCSANOW : TCSADRAIN);
  if (blocking_flags_ >= 0) fcntl(fd_.get(), F_SETFL, blocking_flags_);
  g_suspend.fd = -1;
}

namespace {

// Whether bytes can be put back into this terminal's input (TIOCSTI): the
// kernel refuses it under dev.tty.legacy_tiocsti = 0, a sandbox may refuse
// it whatever that says. Asked with an address the kernel cannot read, so
// that a request that would be taken fails on the address alone and puts
// nothing in.
bool can_put_back_input(int fd) {
  const long page = sysconf(_SC_PAGESIZE);
  void* unreadable =
      mmap(nullptr, static_cast<std::size_t>(page), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (unreadable == MAP_FAILED) return false;
  const bool taken = ioctl(fd, TIOCSTI, unreadable) != 0 && errno == EFAULT;
  munmap(unreadable, static_cast<std::size_t>(page));
  return taken;
}

}  // namespace

void TerminalSession::give_back_input() {
  if (!saved_) return;
  // Only the program's own terminal takes keys back, and only where the
  // kernel takes them: otherwise the keys waiting would be taken out and
  // then lost, so they stay where they are.
  if (tcgetsid(fd_.get()) != getsid(0) || !can_put_back_input(fd_.get())) return;
  // Keys typed while the program ran come after the ones it read at start.
  std::string waiting;
  char chunk[256];
  while (wait_for(fd_.get(), POLLIN, 0) == Waited::ready) {
    const ssize_t n = ::read(fd_.get(), chunk, sizeof chunk);
    if (n <= 0) break;
    waiting.append(chunk, static_cast<std::size_t>(n));
  }
  // Cursor reports are the program's, not the shell's, however late they
  // came or however often, also one that began among the keys read at start.
  // Put back while echo is still off: the shell shows them as it reads them.
  for (char ch : keys_only(typeahead_ + waiting)) {
    if (ioctl(fd_.get(), TIOCSTI, &ch) != 0) break;
  }
  typeahead_.clear();
}

bool TerminalSession::take_keys_read() {
  if (typeahead_.empty()) return false;
  typeahead_.clear();
  return true;
}

rt::ScreenSetup TerminalSession::size() const {
  rt::ScreenSetup setup;
  setup.console = true;
  winsize size{};
  if (ioctl(fd_.get(), TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
    setup.width = size.ws_col;
    setup.height = size.ws_row;
  }
  setup.row = setup.height;
  setup.col = 1;
  return setup;
}

rt::ScreenSetup TerminalSession::query(int timeout_ms) {
  answered_ = false;
  timeout_ms_ = timeout_ms;
  rt::ScreenSetup setup = size();
  if (!saved_) return setup;
  // Keys typed ahead stand before the answer: reading them to reach it could
  // lose them where they cannot be put back, so the position is taken as a
  // terminal that does not answer gives it. Line input is off by now, so a
  // line not yet ended counts too.
  int waiting = 0;
  if (ioctl(fd_.get(), FIONREAD, &waiting) == 0 && waiting > 0) return setup;

  write_terminal(fd_.get(), "\x1b[6n", 4);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::string partial;  // a possible answer being read: ESC [ digits ; digits R
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || Signals::stop_pending()) break;
    // The wake descriptor ends the wait at a stop.
    const Waited waited =
        wait_for(fd_.get(), POLLIN, static_cast<int>(left.count()), Signals::wake_fd());
    if (waited == Waited::interrupted || waited == Waited::stopped) continue;
    if (waited != Waited::ready) break;
    char ch;
    const ssize_t n = ::read(fd_.get(), &ch, 1);
    // Nothing there after all (Ctrl-C empties the input): back to the wait.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (n <= 0) break;
    if (partial.empty()) {
      if (ch == '\x1b')
        partial = ch;
      else
        typeahead_ += ch;
      continue;
    }
    if (ch == '\x1b') {
      // A key's own escape came first: it was typeahead, and this begins the answer.
      typeahead_ += partial;
      partial = ch;
      continue;
    }
    partial += ch;
    const bool fits = (partial.size() == 2 && ch == '[') ||
                      (partial.size() > 2 && ((ch >= '0' && ch <= '9') || ch == ';'));
    if (fits) continue;
    int row = 0;
    int col = 0;
    char end = 0;
    if (ch == 'R' && std::sscanf(partial.c_str(), "\x1b[%d;%d%c", &row, &col, &end) == 3) {
      setup.row = std::clamp(row, 1, setup.height);
      setup.col = std::clamp(col, 1, setup.width);
      answered_ = true;
      return setup;
    }
    typeahead_ += partial;
    partial.clear();
  }
  typeahead_ += partial;
  report_late_ = true;
  return setup;
}

rt::ScreenSetup TerminalSession::start_cursor(int timeout_ms) {
  rt::ScreenSetup setup = query(timeout_ms);
  // Below the last row the drawing has no row to start on; the terminal's
  // own line end makes one, and the partial line goes up with the rest.
  if (setup.row == setup.height && setup.col > 1 && write_terminal(fd_.get(), "\r\n", 2))
    setup.col = 1;
  return setup;
}

std::optional<rt::ScreenSetup> TerminalSession::query_again() {
  if (timeout_ms_ <= 0 || report_late_) return std::nullopt;
  const rt::ScreenSetup setup = query(timeout_ms_);
  if (!answered_) return std::nullopt;
  return setup;
}

}  // namespace platform
