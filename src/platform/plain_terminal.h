// A terminal that cannot address its cursor (TERM=dumb): the grid is shown as
// plain UTF-8 lines, each written once, when the program waits and at its end.
// Lines end with LF alone, as any program's do; the terminal's own output
// processing makes that CR LF.
#pragma once

#include <string>

#include "rt/grid.h"
#include "rt/ports.h"

namespace platform {

// Whether standard output's terminal is one that takes only plain lines: TERM
// says dumb, or says nothing (no escape can be trusted to mean anything then).
bool plain_terminal_wanted();

class PlainRenderer final : public rt::Display {
 public:
  explicit PlainRenderer(int fd) : fd_(fd) {}

  void scroll(const rt::Grid& grid, int bottom) override;
  void bell() override {}
  void changed(const rt::Grid&) override {}
  void sync(const rt::Grid&, int, int) override {}
  void before_wait(const rt::Grid& grid, int row, int col) override;
  void begin() override {}
  void finish(const rt::Grid& grid, int row, int col) override;

  // For tests: the bytes sent so far are appended here instead of written.
  void capture_into(std::string* sink) { capture_ = sink; }

 private:
  bool start(const rt::Grid& grid);
  void write_rows(const rt::Grid& grid, int cursor_row);
  void write_rest_of(const rt::Grid& grid, int row);
  void flush();

  int fd_;
  std::string out_;
  std::string* capture_ = nullptr;
  bool started_ = false;
  int next_row_ = 0;      // the first row not yet written out whole
  int written_cols_ = 0;  // columns of next_row_ already written
  bool finished_ = false;
};

}  // namespace platform
