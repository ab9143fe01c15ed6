#include "platform/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/clock.h"
#include "platform/signals.h"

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

// Scroll margins off without moving the cursor (setting them homes it).
constexpr char kMarginsOff[] =
    "\x1b"
    "7\x1b[r\x1b"
    "8";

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
};
SuspendState g_suspend;

// Formats ESC [ row ; col H without the C library, for the signal handler.
std::size_t format_move(char* out, int row, int col) {
  std::size_t n = 0;
  auto number = [&](int value) {
    char digits[12];
    int k = 0;
    do {
      digits[k++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value > 0);
    while (k > 0) out[n++] = digits[--k];
  };
  out[n++] = '\x1b';
  out[n++] = '[';
  number(row);
  out[n++] = ';';
  number(col);
  out[n++] = 'H';
  return n;
}

// Ctrl-Z in console mode: the terminal's modes and the cursor go back to what
// the shell expects, and are taken again once the program is continued.
void leave_terminal() {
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
  take_modes(g_suspend.fd, g_suspend.modes);
  g_suspend.resumed = 1;
  RedrawWatch::request();
}

}  // namespace

bool in_foreground(int fd) {
  // A terminal that is not the program's own has no say over it.
  const pid_t group = tcgetpgrp(fd);
  return group < 0 || group == getpgrp();
}

bool write_terminal(int fd, const void* bytes, std::size_t count) {
  // A stopped run's last bytes hand the terminal back (cursor, autowrap, the
  // scroll region); output that the user paused would hold them until the
  // user resumes it, after the program has gone, so the end resumes it. Only
  // a restart after an own stop undoes the user's Ctrl-S.
  // From the background that would stop the program instead.
  if (Signals::stop_pending() && in_foreground(fd)) {
    tcflow(fd, TCOOFF);
    tcflow(fd, TCOON);
  }
  return write_stoppable(fd, bytes, count) == count;
}

int open_output_terminal() {
  if (const char* name = ttyname(STDOUT_FILENO)) {
    const int fd = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) return fd;
  }
  return fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
}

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

std::string keys_only(std::string_view bytes) {
  std::string keys;
  const auto digit = [](char ch) { return ch >= '0' && ch <= '9'; };
  for (std::size_t at = 0; at < bytes.size();) {
    if (bytes[at] == '\x1b' && at + 1 < bytes.size() && bytes[at + 1] == '[') {
      std::size_t end = at + 2;
      if (end < bytes.size() && bytes[end] == '?') ++end;
      bool digits = false;
      for (; end < bytes.size() && (digit(bytes[end]) || bytes[end] == ';'); ++end)
        digits = digits || digit(bytes[end]);
      // A report, or the start of one that the input ends in.
      if (digits && (end == bytes.size() || bytes[end] == 'R')) {
        at = end + 1;
        continue;
      }
    }
    keys += bytes[at++];
  }
  return keys;
}

void TerminalSession::give_back_input() {
  if (!saved_) return;
  // Only the program's own terminal takes keys back, and only where the
  // kernel takes them: otherwise the keys waiting would be taken out and
  // then lost, so they stay where they are.
  if (tcgetsid(fd_.get()) != getsid(0) || !can_put_back_input(fd_.get())) return;
  // Keys typed while the program ran come after the ones it read at start.
  std::string waiting;
  char chunk[256];
  for (;;) {
    pollfd p{fd_.get(), POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) break;
    const ssize_t n = ::read(fd_.get(), chunk, sizeof chunk);
    if (n <= 0) break;
    waiting.append(chunk, static_cast<std::size_t>(n));
  }
  // Cursor reports are the program's, not the shell's, however late they
  // came or however often, also one that began among the keys read at start.
  // Put back while echo is still off: the shell shows them as it reads them.
  for (char ch : keys_only(typeahead + waiting)) {
    if (ioctl(fd_.get(), TIOCSTI, &ch) != 0) break;
  }
  typeahead.clear();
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
    pollfd fds[2] = {{fd_.get(), POLLIN, 0}, {Signals::wake_fd(), POLLIN, 0}};
    const int ready = ::poll(fds, Signals::wake_fd() >= 0 ? 2 : 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    if ((fds[0].revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL)) == 0) continue;
    char ch;
    const ssize_t n = ::read(fd_.get(), &ch, 1);
    // Nothing there after all (Ctrl-C empties the input): back to the wait.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (n <= 0) break;
    if (partial.empty()) {
      if (ch == '\x1b')
        partial = ch;
      else
        typeahead += ch;
      continue;
    }
    if (ch == '\x1b') {
      // A key's own escape came first: it was typeahead, and this begins the answer.
      typeahead += partial;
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
    typeahead += partial;
    partial.clear();
  }
  typeahead += partial;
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

TerminalRenderer::TerminalRenderer(TerminalSession& session, int width, int height, Charset charset)
    : session_(session),
      width_(width),
      height_(height),
      term_rows_(height),
      term_cols_(width),
      shown_(static_cast<std::size_t>(width) * height),
      glyphs_(charset) {}

void TerminalRenderer::start() {
  if (started_) return;
  started_ = true;
  // Default colours, no visible cursor, and no autowrap: every cell is placed.
  out_ += "\x1b[0m\x1b[?25l\x1b[?7l";
}

void TerminalRenderer::begin() {
  start();
}

void TerminalRenderer::move_to(int row, int col) {
  if (row == cursor_row_ && col == cursor_col_) return;
  parked_ = false;
  if (cursor_row_ == 0) {
    char seq[32];
    out_.append(seq, format_move(seq, row, col));
  } else {
    // Relative to where the cursor is: a terminal that moved its lines (a
    // new size that came after the size this repaint took) moved the cursor
    // with them, so the drawing stays with what it was drawn against.
    if (row < cursor_row_) append_count("\x1b[", cursor_row_ - row, 'A');
    if (row > cursor_row_) append_count("\x1b[", row - cursor_row_, 'B');
    if (col == 1 && cursor_col_ != 1)
      out_ += '\r';
    else if (col != cursor_col_)
      append_count("\x1b[", col, 'G');
  }
  cursor_row_ = row;
  cursor_col_ = col;
}

void TerminalRenderer::move_to_cell(int row, int col) {
  move_to(std::max(1, row + row_shift_), std::min(col, term_cols_));
}

void TerminalRenderer::append_count(const char* before, int count, char after) {
  out_ += before;
  out_ += std::to_string(count);
  out_ += after;
}

void TerminalRenderer::take_redraw(const rt::Grid& grid) {
  if (!RedrawWatch::take()) return;
  const bool resumed = TerminalSession::take_resumed();
  // The size is read after the take, so a change that comes meanwhile is
  // either seen here or asks again. It holds for this whole repaint.
  const rt::ScreenSetup now = session_.size();
  // A notice that finds the size it left is drawn again all the same: the
  // window may have been at other sizes in between, too fast to be seen
  // here, and a terminal that cut the rows meanwhile has lost their ends.
  if (now.height != term_rows_ || now.width != term_cols_) resized_ = true;
  term_rows_ = now.height;
  term_cols_ = now.width;
  // What was waiting was meant for the picture that is drawn anew below.
  out_.clear();
  glyphs_.discarded();
  if (resumed) started_ = false;  // the shell had the terminal: our modes again
  cursor_row_ = 0;                // the terminal's cursor is not where the last write left it
  bool drawn = false;
  for (int row = 1; row <= height_ && !drawn; ++row)
    for (int col = 1; col <= width_ && !drawn; ++col) drawn = grid.at(row, col).known;
  if (!drawn) return;

  start();
  int free_row;
  if (resumed) {
    // The shell's lines stand below the old drawing; the drawing comes
    // again right below them, wherever the shell left its cursor.
    flush();
    const std::optional<rt::ScreenSetup> at = session_.query_again();
    // Unknown: below everything the screen shows.
    free_row = !at ? term_rows_ + 1 : at->col > 1 ? at->row + 1 : at->row;
    if (at) {
      cursor_row_ = at->row;
      cursor_col_ = at->col;
    }
  } else {
    // The cursor waited at the old drawing's top, and the terminal kept it at
    // the start of that line whether it rewrapped the lines or cut them: the
    // old drawing goes from there down, and what stood above it stays. The
    // margins go first, without moving the cursor.
    out_ += kMarginsOff;
    out_ += "\r\x1b[J";
    flush();
    const std::optional<rt::ScreenSetup> at = session_.query_again();
    free_row = at ? at->row : std::clamp(parked_row_ > 0 ? parked_row_ : drawn_top_, 1, term_rows_);
    if (at) {
      cursor_row_ = at->row;
      cursor_col_ = 1;
    }
  }
  region_bottom_ = 0;
  place_below(grid, free_row);
}

void TerminalRenderer::place_below(const rt::Grid& grid, int free_row) {
  int top = 0;  // the first row of the grid that the program drew on
  for (int row = 1; row <= height_ && top == 0; ++row)
    for (int col = 1; col <= width_; ++col)
      if (grid.at(row, col).known) {
        top = row;
        break;
      }
  std::fill(shown_.begin(), shown_.end(), rt::Cell{' ', 7, true});
  // Its first row on the free row; what does not fit below is made room
  // for as the painting needs it, by scrolling as a start does.
  row_shift_ = free_row - top;
  drawn_top_ = free_row;
  follow_output(grid);
  drawn_top_ = std::clamp(drawn_top_, 1, term_rows_);
  move_to(drawn_top_, 1);
  out_ += "\x1b[J";
}

void TerminalRenderer::follow_output(const rt::Grid& grid) {
  // Only a grid placed below the shell's lines after a resume or a new size
  // can reach past the terminal's last row.
  if (row_shift_ <= term_rows_ - height_) return;
  int lowest = std::min(cursor_cell_row_, height_ - 1);
  for (int row = height_ - 1; row > lowest; --row)
    for (int col = 1; col <= width_; ++col)
      if (grid.at(row, col).known) {
        lowest = row;
        row = 0;
        break;
      }
  const int below = lowest + row_shift_ - term_rows_;
  if (below <= 0) return;
  // The margins go without moving the cursor.
  if (region_bottom_ != 0 && region_bottom_ != term_rows_) out_ += kMarginsOff;
  region_bottom_ = 0;
  move_to(term_rows_, 1);
  out_.append(static_cast<std::size_t>(below), '\n');
  row_shift_ -= below;
  drawn_top_ = std::max(1, drawn_top_ - below);
}

void TerminalRenderer::paint(const rt::Grid& grid) {
  unshown_ = false;
  last_grid_ = &grid;
  take_redraw(grid);
  start();
  follow_output(grid);
  const int cols = std::min(width_, term_cols_);
  for (int row = std::max(1, 1 - row_shift_); row <= height_; ++row) {
    const int term_row = row + row_shift_;
    rt::Cell* shown = &shown_[static_cast<std::size_t>(row - 1) * width_];
    for (int col = 1; col <= cols; ++col) {
      const rt::Cell cell = grid.at(row, col);
      if (!cell.known || cell == shown[col - 1]) continue;
      move_to(term_row, col);
      glyphs_.put(out_, cell.ch);
      shown[col - 1] = cell;
      // With autowrap off the cursor stays in the last column.
      if (col < term_cols_) ++cursor_col_;
      if (drawn_top_ == 0 || term_row < drawn_top_) drawn_top_ = term_row;
    }
  }
  glyphs_.end(out_);
}

void TerminalRenderer::scroll(const rt::Grid& grid, int bottom) {
  paint(grid);
  const int term_bottom = bottom + row_shift_;
  if (term_bottom > term_rows_) {
    // The window's bottom lies below the terminal's: the rows keep their
    // place there, and the next row is made room for when it is painted.
    ++row_shift_;
  } else if (term_bottom >= 2) {
    if (term_bottom >= term_rows_) {
      if (region_bottom_ != 0 && region_bottom_ != term_rows_) out_ += kMarginsOff;
      region_bottom_ = term_rows_;
    } else if (region_bottom_ != term_bottom) {
      // The top margin stays at row 1 so that what leaves the top reaches the
      // scrollback. Setting margins homes the cursor: it is kept around them.
      out_ +=
          "\x1b"
          "7";
      append_count("\x1b[1;", term_bottom, 'r');
      out_ +=
          "\x1b"
          "8";
      region_bottom_ = term_bottom;
    }
    move_to(term_bottom, 1);
    out_ += '\n';
    if (drawn_top_ > 1 && drawn_top_ <= term_bottom) --drawn_top_;
  } else if (term_bottom == 1) {
    // A region of one row cannot be set: the row is blanked instead.
    move_to(1, 1);
    out_ += "\x1b[2K";
  }
  // Rows above the terminal's top scroll unseen.
  std::move(shown_.begin() + width_, shown_.begin() + static_cast<std::ptrdiff_t>(bottom) * width_,
            shown_.begin());
  std::fill(shown_.begin() + static_cast<std::ptrdiff_t>(bottom - 1) * width_,
            shown_.begin() + static_cast<std::ptrdiff_t>(bottom) * width_, rt::Cell{' ', 7, true});
  if (out_.size() > 32768) flush();
}

void TerminalRenderer::bell() {
  out_ += '\a';
  flush();
}

void TerminalRenderer::changed(const rt::Grid& grid) {
  unshown_ = true;
  // Reading the clock on every print would cost more than the printing.
  if (++changes_ % 32 != 1) return;
  pace(grid);
}

void TerminalRenderer::pace(const rt::Grid& grid) {
  if ((!unshown_ && !RedrawWatch::due()) || coarse_milliseconds() - last_flush_ < kHandOverMs)
    return;
  paint(grid);
  flush();
}

void TerminalRenderer::sync(const rt::Grid& grid, int row, int col) {
  cursor_cell_row_ = row;
  cursor_cell_col_ = col;
  paint(grid);
  if (started_ && drawn_top_ > 0) {
    // The cursor waits parked; a suspend still leaves from the program's.
    program_row_ = std::max(1, row + row_shift_);
    program_col_ = std::min(col, term_cols_);
    program_set_ = true;
  } else {
    move_to_cell(row, col);
  }
  flush();
}

void TerminalRenderer::redraw_if_due() {
  if (!RedrawWatch::due()) return;
  // Nothing drawn yet, or handed back: nothing to draw again, and the request
  // must not keep a wait awake.
  if (last_grid_ == nullptr || finished_) {
    RedrawWatch::take();
    return;
  }
  sync(*last_grid_, cursor_cell_row_, cursor_cell_col_);
}

int TerminalRenderer::row_of_its_own(const rt::Grid& grid, int row, int col) const {
  // The cursor's row is the program's when something stands left of the cursor.
  int last = col > 1 ? row : row - 1;
  for (int r = height_; r > last; --r) {
    for (int c = 1; c <= width_; ++c) {
      const rt::Cell cell = grid.at(r, c);
      if (cell.known && cell.ch != ' ') {
        last = r;
        break;
      }
    }
  }
  return last + 1;
}

std::string TerminalRenderer::leave_sequence(const rt::Grid* grid, int row, int col) const {
  std::string leave;
  if (region_bottom_ != 0 && region_bottom_ != term_rows_) leave += "\x1b[r";
  char seq[32];
  if (!resized_) {
    leave.append(seq, format_move(seq, std::clamp(row + row_shift_, 1, term_rows_), col));
  } else {
    // The shell's next prompt must not land in the box, wherever the terminal
    // moved it: the cursor goes to a row of its own below the program's last.
    const int own = (grid != nullptr ? row_of_its_own(*grid, row, col) : row + 1) + row_shift_;
    if (own > term_rows_) {
      leave.append(seq, format_move(seq, term_rows_, 1));
      leave += '\n';
    } else {
      leave.append(seq, format_move(seq, std::max(1, own), 1));
    }
  }
  leave += "\x1b[?25h\x1b[?7h";
  return leave;
}

void TerminalRenderer::finish(const rt::Grid& grid, int row, int col) {
  if (finished_) return;
  finished_ = true;
  if (started_ || !out_.empty()) {
    cursor_cell_row_ = row;
    paint(grid);
    out_ += leave_sequence(&grid, row, col);
  }
  flush();
  session_.restore("");
}

void TerminalRenderer::emergency_restore() {
  if (finished_) return;
  finished_ = true;
  std::string leave =
      started_
          ? leave_sequence(last_grid_, program_row_ > 0 ? program_row_ - row_shift_ : height_, 1)
          : "";
  out_.clear();
  // A write cut short may have left the terminal in the graphics set.
  if (started_) glyphs_.end(leave);
  session_.restore(leave);
}

void TerminalRenderer::flush() {
  last_flush_ = coarse_milliseconds();
  // Where the program's cursor stands, for a suspend or an end to leave from.
  if (!program_set_ && cursor_row_ > 0 && !parked_) {
    program_row_ = cursor_row_;
    program_col_ = cursor_col_;
  }
  const bool known = program_set_ || cursor_row_ > 0;
  program_set_ = false;
  if (started_ && known && drawn_top_ > 0 && !finished_) {
    move_to(drawn_top_, 1);
    parked_row_ = drawn_top_;
    parked_ = true;
  }
  if (out_.empty()) return;
  if (capture_ != nullptr) {
    capture_->append(out_);
  } else {
    // A suspend in the middle would hand back a half-written control sequence.
    sigset_t suspend, before;
    sigemptyset(&suspend);
    sigaddset(&suspend, SIGTSTP);
    sigprocmask(SIG_BLOCK, &suspend, &before);
    if (!write_terminal(session_.fd(), out_.data(), out_.size())) glyphs_.forget();
    sigprocmask(SIG_SETMASK, &before, nullptr);
  }
  out_.clear();
  if (started_ && known) session_.set_drawing(region_bottom_ != 0, program_row_, program_col_);
}

}  // namespace platform
