#include "platform/terminal_renderer.h"

#include <signal.h>

#include <algorithm>
#include <csignal>

#include "platform/clock.h"
#include "platform/terminal_io.h"

namespace platform {

namespace {

// Scroll margins off without moving the cursor (setting them homes it).
constexpr char kMarginsOff[] =
    "\x1b"
    "7\x1b[r\x1b"
    "8";

// Erases from the cursor, in column 1, to the end of the screen. A terminal
// may take an erase from its top left corner for a clear of the whole screen
// and scroll all it shows into its scrollback first, the rows above the old
// drawing included; begun from column 2 with the row's start erased after,
// it stays an erase.
constexpr char kEraseDown[] = "\x1b[2G\x1b[J\r\x1b[K";

}  // namespace

TerminalRenderer::TerminalRenderer(TerminalSession& session, int width, int height, Charset charset)
    : session_(session),
      width_(width),
      height_(height),
      term_rows_(height),
      term_cols_(width),
      shown_(static_cast<std::size_t>(width) * height),
      glyphs_(charset) {}

PlainRenderer* TerminalRenderer::plain() {
  if (!plain_ && session_.background()) {
    // What was waiting was meant for a terminal that is the shell's now.
    out_.clear();
    glyphs_.discarded();
    plain_.emplace(session_.fd(), glyphs_.charset());
    if (capture_ != nullptr) plain_->capture_into(capture_);
  }
  return plain_ ? &*plain_ : nullptr;
}

void TerminalRenderer::start() {
  if (started_) return;
  started_ = true;
  // Default colours, no visible cursor, and no autowrap: every cell is placed.
  out_ += "\x1b[0m\x1b[?25l\x1b[?7l";
}

void TerminalRenderer::begin() {
  if (plain() != nullptr) return;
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
    out_ += kEraseDown;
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
  out_ += kEraseDown;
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
  if (PlainRenderer* lines = plain()) return lines->scroll(grid, bottom);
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
  if (plain() != nullptr) return;
  out_ += '\a';
  flush();
}

void TerminalRenderer::changed(const rt::Grid& grid) {
  if (PlainRenderer* lines = plain()) return lines->changed(grid);
  unshown_ = true;
  // Reading the clock on every print would cost more than the printing.
  if (++changes_ % 32 != 1) return;
  pace(grid);
}

void TerminalRenderer::console_wrote(const rt::Grid& grid, int row, int col) {
  if (PlainRenderer* lines = plain()) return lines->console_wrote(grid, row, col);
  changed(grid);
}

void TerminalRenderer::pace(const rt::Grid& grid) {
  if (PlainRenderer* lines = plain()) return lines->pace(grid);
  if ((!unshown_ && !RedrawWatch::due()) || coarse_milliseconds() - last_flush_ < kHandOverMs)
    return;
  paint(grid);
  flush();
}

void TerminalRenderer::sync(const rt::Grid& grid, int row, int col) {
  if (PlainRenderer* lines = plain()) return lines->sync(grid, row, col);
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

WhileWaiting TerminalRenderer::while_waiting() {
  const auto redraw = [](void* self) {
    static_cast<TerminalRenderer*>(self)->redraw_if_due();
    return false;
  };
  return {redraw, this, RedrawWatch::fd()};
}

void TerminalRenderer::before_wait(const rt::Grid& grid, int row, int col) {
  if (PlainRenderer* lines = plain()) lines->before_wait(grid, row, col);
}

void TerminalRenderer::redraw_if_due() {
  if (!RedrawWatch::due()) return;
  // Nothing drawn yet, handed back, or plain lines: nothing to draw again,
  // and the request must not keep a wait awake.
  if (last_grid_ == nullptr || finished_ || plain() != nullptr) {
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
  if (PlainRenderer* lines = plain()) {
    lines->finish(grid, row, col);
    session_.restore("");
    return;
  }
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
  if (plain() != nullptr) {
    session_.restore("");
    return;
  }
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
