// Screen output: printing at the screen's own cursor with its fit rule, the
// text window and its scrolling, or, with standard output redirected, a stream.
#pragma once

#include <cstdint>
#include <memory>

#include "rt/error_codes.h"
#include "rt/gathering_sink.h"
#include "rt/grid.h"
#include "rt/number_form.h"
#include "rt/ports.h"
#include "rt/text.h"

namespace rt {

struct ScreenSetup {
  bool console = false;
  int width = 80;
  int height = 25;
  int row = 25;  // start cursor, counted from 1
  int col = 1;
};

// The screen is one of two halves for the whole run, chosen when it is made:
// the console, which draws into the grid the display shows, or the stream,
// which writes bytes to standard output. Each keeps its own cursor; every
// operation calls through to the half chosen, and none asks which it is.
class Screen {
 public:
  // `display` is used in console mode, `sink` in stream mode.
  Screen(const ScreenSetup& setup, Errors& errors, Display* display, GatheringSink* sink);
  ~Screen();
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  bool console() const { return console_; }

  // Prints `item` at the cursor, first breaking the line when it does not fit
  // in what is left of it; `line_end` ends the line after it.
  void print(Text item, bool line_end) { half_->print(item, line_end); }
  // The same for an item without control bytes, which is not looked through.
  void print(PlainText item, bool line_end) { half_->print_plain(item.text(), line_end); }
  // Two items without control bytes, one after the other: the same as two
  // prints of them without a line end, in one step.
  void print_pair(PlainText first, PlainText second) {
    half_->print_pair(first.text(), second.text());
  }
  // The progress line of each of `lines` counts in turn: the count `from`
  // raised by one (in single precision), the cursor placed at (row, col), then
  // the prefix of `form` and the count's form printed as a pair. The stream
  // gets the bytes of them all, the console what they leave to be seen.
  void print_counts(int row, int col, CountForm& form, float from, std::uint32_t lines) {
    check_place(row, col);
    half_->print_counts(row, col, form, from, lines);
  }
  // Ends the line: column 1 of the next row, scrolling the text window at its foot.
  void line_end() { half_->line_end(); }
  // Moves the cursor; a place off the screen raises kIllegalFunctionCall.
  void place_cursor(int row, int col) {
    check_place(row, col);
    half_->place(row, col);
  }
  // The row the next print starts on (a full line has moved it on already).
  int cursor_row() const { return half_->cursor_row(); }
  // Tells the screen that the console path wrote a line end, so that the
  // stream's cursor follows it; in console mode the teletype moved it already.
  void note_line_end() { half_->note_line_end(); }

  // The path that bypasses the screen's printing rules: the error report, the
  // exit prompt and the console device. In console mode it writes like a
  // teletype at the cursor, and the display is brought up to date, or with
  // `paced` (the console device) may show the cells at its own pace; in stream
  // mode the bytes go out unchanged, after everything printed before them and
  // gathered with it.
  void console_out(Text bytes, bool paced = false) { half_->console_out(bytes, paced); }

  // Shows everything drawn so far, and hands over every stream byte; before
  // the program does anything that may wait.
  void sync() { half_->sync(); }
  // Stream mode: hands over every byte printed so far (console mode: nothing),
  // before a write that may wait.
  void hand_over_stream() { half_->hand_over(); }
  // Stream mode: standard output takes nothing more, neither what is gathered
  // nor anything printed later (console mode: nothing changes).
  void shut_stream() { half_->shut(); }
  // Shows what has waited about 33 ms unshown; for every block read or written.
  void pace() { half_->pace(); }
  // Called after sync when the program is about to wait for the user.
  void before_wait() { half_->before_wait(); }
  // Hands the display back with the cursor where it stands; the stream's last
  // bytes are handed over.
  void finish() { half_->finish(); }

  // For tests and the renderer. The stream keeps its own column and the row
  // alone of the cursor: nothing there reads the cursor's column.
  const Grid& grid() { return half_->grid(); }
  int row() const { return half_->row(); }
  int col() const { return half_->col(); }
  int stream_col() const { return half_->stream_col(); }

 private:
  // What both halves do; each keeps the state its way of printing needs.
  class Half {
   public:
    virtual ~Half() = default;
    virtual void print(Text item, bool line_end) = 0;
    virtual void print_plain(Text item, bool line_end) = 0;
    virtual void print_pair(Text first, Text second) = 0;
    virtual void print_counts(int row, int col, CountForm& form, float from,
                              std::uint32_t lines) = 0;
    virtual void line_end() = 0;
    virtual void place(int row, int col) = 0;
    virtual int cursor_row() const = 0;
    virtual void note_line_end() = 0;
    virtual void console_out(Text bytes, bool paced) = 0;
    virtual void sync() = 0;
    virtual void hand_over() = 0;
    virtual void shut() = 0;
    virtual void pace() = 0;
    virtual void before_wait() = 0;
    virtual void finish() = 0;
    virtual const Grid& grid() = 0;
    virtual int row() const = 0;
    virtual int col() const = 0;
    virtual int stream_col() const = 0;
  };
  class ConsoleHalf;
  class StreamHalf;

  void check_place(int row, int col) {
    // Off the display (row H is on it) or beyond 255: the same error either way.
    if (row < 1 || row > last_row_ || col < 1 || col > last_col_) refuse_place();
  }
  // Error 5 for a place off the display; out of line, so that placing stays small.
  [[noreturn, gnu::noinline]] void refuse_place();

  Errors& errors_;
  const bool console_;
  const int last_row_;  // the last row and column a cursor may be placed at
  const int last_col_;
  const std::unique_ptr<Half> half_;
};

}  // namespace rt
