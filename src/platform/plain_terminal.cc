#include "platform/plain_terminal.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/cp437.h"
#include "platform/terminal_io.h"

namespace platform {

namespace {

// The row's columns up to its last non-blank one; cells never drawn count as blank.
int used_width(const rt::Grid& grid, int row) {
  for (int col = grid.width(); col >= 1; --col) {
    const rt::Cell cell = grid.at(row, col);
    if (cell.known && cell.ch != ' ' && cell.ch != 0 && cell.ch != 255) return col;
  }
  return 0;
}

constexpr std::int64_t kProgressEveryMs = 2000;

}  // namespace

PlainRenderer::PlainRenderer(int fd, Charset charset, Clock clock)
    : fd_(fd),
      charset_(charset),
      clock_(clock != nullptr ? clock : coarse_milliseconds),
      progress_due_(clock_() + kProgressEveryMs) {}

bool plain_terminal_wanted() {
  const char* term = std::getenv("TERM");
  return term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0;
}

bool PlainRenderer::start(const rt::Grid& grid) {
  if (started_) return true;
  for (int row = 1; row <= grid.height(); ++row) {
    for (int col = 1; col <= grid.width(); ++col) {
      if (grid.at(row, col).known) {
        started_ = true;
        next_row_ = row;
        return true;
      }
    }
  }
  return false;
}

void PlainRenderer::write_rest_of(const rt::Grid& grid, int row) {
  const int used = used_width(grid, row);
  for (int col = written_cols_ + 1; col <= used; ++col) {
    const rt::Cell cell = grid.at(row, col);
    out_ += cell.known ? plain_glyph(charset_, cell.ch) : std::string_view(" ");
  }
  if (used > written_cols_) written_cols_ = used;
}

void PlainRenderer::write_rows(const rt::Grid& grid, int cursor_row) {
  if (!start(grid) || cursor_row < next_row_) return;
  for (; next_row_ < cursor_row; ++next_row_) {
    write_rest_of(grid, next_row_);
    out_ += '\n';
    written_cols_ = 0;
  }
  write_rest_of(grid, cursor_row);
}

void PlainRenderer::scroll(const rt::Grid& grid, int bottom) {
  if (finished_ || !start(grid) || next_row_ > bottom) return;
  if (next_row_ > 1) {
    --next_row_;
    return;
  }
  // The top row leaves the grid: it is final, so it goes out now.
  write_rest_of(grid, 1);
  out_ += '\n';
  written_cols_ = 0;
  flush();
}

// Rows above the cursor both now and at the last sync are taken as done: the
// program has moved on from them.
void PlainRenderer::write_settled(const rt::Grid& grid, int cursor_row) {
  const int settled = std::min(cursor_row, cursor_row_);
  cursor_row_ = cursor_row;
  if (!start(grid)) return;
  for (; next_row_ < settled; ++next_row_) {
    write_rest_of(grid, next_row_);
    out_ += '\n';
    written_cols_ = 0;
  }
}

// The row the run keeps rewriting, as a line of its own; the row itself is
// still written once more, when it is done.
void PlainRenderer::show_progress(const rt::Grid& grid) {
  const std::int64_t now = clock_();
  if (now < progress_due_) return;
  if (!started_ || cursor_row_ != next_row_ || written_cols_ != 0 ||
      used_width(grid, cursor_row_) == 0)
    return;
  progress_due_ = now + kProgressEveryMs;
  write_rest_of(grid, cursor_row_);
  written_cols_ = 0;
  out_ += '\n';
}

void PlainRenderer::sync(const rt::Grid& grid, int row, int) {
  if (finished_) return;
  write_settled(grid, row);
  show_progress(grid);
  flush();
}

void PlainRenderer::pace(const rt::Grid& grid) {
  if (finished_) return;
  show_progress(grid);
  flush();
}

void PlainRenderer::changed(const rt::Grid& grid) {
  // Reading the clock on every print would cost more than the printing.
  if (++changes_ % 32 != 1) return;
  pace(grid);
}

void PlainRenderer::before_wait(const rt::Grid& grid, int row, int) {
  if (finished_) return;
  write_rows(grid, row);
  flush();
}

void PlainRenderer::finish(const rt::Grid& grid, int row, int) {
  if (finished_) return;
  finished_ = true;
  write_rows(grid, row);
  // The shell's prompt goes on a line of its own.
  if (written_cols_ > 0) out_ += '\n';
  flush();
}

void PlainRenderer::flush() {
  if (out_.empty()) return;
  if (capture_ != nullptr)
    *capture_ += out_;
  else
    write_terminal(fd_, out_.data(), out_.size());
  out_.clear();
}

}  // namespace platform
