// A terminal that cannot address its cursor (TERM=dumb): the grid is shown as
// plain lines, each written once, when the program waits and at its end;
// UTF-8, or on a terminal that is not UTF-8 its own set with + - | for lines.
// Rows that stay above the cursor from one sync to the next (the box once
// both names are in it) go out at that sync; while a run goes on, its
// cursor row goes out as a line of its own at most every two seconds, so that
// a long run shows it is alive.
// Lines end with LF alone, as any program's do; the terminal's own output
// processing makes that CR LF.
#pragma once

#include <cstdint>
#include <string>

#include "platform/charset.h"
#include "rt/grid.h"
#include "rt/ports.h"

namespace platform {

// Whether standard output's terminal is one that takes only plain lines: TERM
// says dumb, or says nothing (no escape can be trusted to mean anything then).
bool plain_terminal_wanted();

class PlainRenderer final : public rt::Display {
 public:
  using Clock = std::int64_t (*)();  // milliseconds
  PlainRenderer(int fd, Charset charset, Clock clock = nullptr);

  void scroll(const rt::Grid& grid, int bottom) override;
  void bell() override {}
  void changed(const rt::Grid& grid) override;
  void sync(const rt::Grid& grid, int row, int col) override;
  void pace(const rt::Grid& grid) override;
  void before_wait(const rt::Grid& grid, int row, int col) override;
  void begin() override {}
  void finish(const rt::Grid& grid, int row, int col) override;

  // For tests: the bytes sent so far are appended here instead of written.
  void capture_into(std::string* sink) { capture_ = sink; }

 private:
  // The transcript begins at the first row printed on; false while there is none.
  bool start(const rt::Grid& grid);
  // Every row before the cursor's whole, then the cursor's as far as it is used.
  void write_rows(const rt::Grid& grid, int cursor_row);
  // The row's cells not yet written, up to its last used column.
  void write_rest_of(const rt::Grid& grid, int row);
  void write_settled(const rt::Grid& grid, int cursor_row);
  void show_progress(const rt::Grid& grid);
  void flush();

  int fd_;
  Charset charset_;
  std::string out_;
  std::string* capture_ = nullptr;
  bool started_ = false;
  int next_row_ = 0;      // the first row not yet written out whole
  int written_cols_ = 0;  // columns of next_row_ already written
  bool finished_ = false;
  Clock clock_;
  std::int64_t progress_due_;  // when the cursor row may go out as a line
  int cursor_row_ = 0;         // at the last sync or pace
  unsigned changes_ = 0;       // since the clock was last read
};

}  // namespace platform
