// Screen output: printing at the screen's own cursor with its fit rule, the
// text window and its scrolling, or, with standard output redirected, a stream.
#pragma once

#include <cstdint>
#include <memory>

#include "rt/bytes.h"
#include "rt/error_codes.h"
#include "rt/gathering_sink.h"
#include "rt/grid.h"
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
  void print(Text item, bool line_end);
  // The same for an item without control bytes, which is not looked through.
  void print(PlainText item, bool line_end);
  // Two items without control bytes, one after the other: the same as two
  // prints of them without a line end, in one step (the progress line).
  void print_pair(PlainText first, PlainText second) {
    const Text a = first.text();
    const Text b = second.text();
    // The progress line in stream mode: items side by side in memory go into
    // the room as one copy, after the line end the first may need.
    if (!console_ && a.data() + a.size() == b.data()) {
      const std::size_t total = a.size() + b.size();
      if (std::uint8_t* to = sink_->room_for(total + 2)) {
        int col = stream_col_;
        const bool break_first = breaks_before(col, static_cast<int>(a.size()), width_);
        if (break_first) col = 1;
        col += static_cast<int>(a.size());
        if (!breaks_before(col, static_cast<int>(b.size()), width_)) {
          if (break_first) {
            to[0] = 13;
            to[1] = 10;
            to += 2;
          }
          copy_bytes(to, reinterpret_cast<const std::uint8_t*>(a.data()), total);
          stream_col_ = col + static_cast<int>(b.size());
          sink_->commit(to + total);
          return;
        }
      }
    }
    // The progress line in console mode: nobody sees the counts between two
    // paints, so the latest pair is kept aside and put into the grid before
    // anything else looks at it or draws.
    if (console_ && drawn_ && col_ - 1 + static_cast<int>(a.size() + b.size()) <= width_ &&
        a.size() + b.size() <= sizeof latest_.bytes) {
      const auto total = static_cast<int>(a.size() + b.size());
      if (latest_.length > 0 &&
          (latest_.row != row_ || latest_.col != col_ || latest_.length > total))
        put_latest();
      copy_bytes(latest_.bytes, reinterpret_cast<const std::uint8_t*>(a.data()), a.size());
      copy_bytes(latest_.bytes + a.size(), reinterpret_cast<const std::uint8_t*>(b.data()),
                 b.size());
      latest_.row = row_;
      latest_.col = col_;
      latest_.length = total;
      col_ += total;
      return;
    }
    print_pair_general(a, b);
  }
  // Ends the line: column 1 of the next row, scrolling the text window at its foot.
  void line_end();
  // Moves the cursor; a place off the screen raises kIllegalFunctionCall.
  void place_cursor(int row, int col) {
    // Off the display (row H is on it) or beyond 255: the same error either way.
    if (row < 1 || row > last_row_ || col < 1 || col > last_col_) refuse_place();
    if (console_) {
      if (!drawn_) ensure_drawn();
      col_ = col;
    }
    row_ = row;
  }
  // The row the next print starts on (a full line has moved it on already).
  int cursor_row() const;
  // Tells the screen that the console path wrote a line end, so that the
  // stream's cursor follows it; in console mode the teletype moved it already.
  void note_line_end();

  // The path that bypasses the screen's printing rules: the error report, the
  // exit prompt and the console device. In console mode it writes like a
  // teletype at the cursor, and the display is brought up to date, or with
  // `paced` (the console device) may show the cells at its own pace; in stream
  // mode the bytes go out unchanged, after everything printed before them and
  // gathered with it.
  void console_out(Text bytes, bool paced = false);

  // Shows everything drawn so far, and hands over every stream byte; before
  // the program does anything that may wait.
  void sync();
  // Stream mode: hands over every byte printed so far (console mode: nothing),
  // before a write that may wait.
  void hand_over_stream();
  // Shows what has waited about 33 ms unshown; for every block read or written.
  void pace();
  // Called after sync when the program is about to wait for the user.
  void before_wait();
  // Hands the display back with the cursor where it stands; the stream's last
  // bytes are handed over.
  void finish();

  // For tests and the renderer. The stream keeps its own column and the row
  // alone of the cursor: nothing there reads the cursor's column.
  const Grid& grid() {
    if (latest_.length > 0) put_latest();
    return grid_;
  }
  int row() const { return row_; }
  int col() const { return col_; }
  int stream_col() const { return stream_col_; }

 private:
  // What each mode does at the moments when output must reach its place.
  class Mode;
  class ConsoleMode;
  class StreamMode;

  // The cursor's column as shown: one past the last column shows on it.
  int shown_col() const { return col_ < width_ ? col_ : width_; }
  // The fit rule: a line end first when an item does not fit in what is left
  // of the line (never at column 1; a column already past the width breaks
  // before any item, even an empty one).
  static bool breaks_before(int col, int length, int width) {
    return col != 1 && col - 1 + length > width;
  }
  // The pair beside the fast path: one copy into the stream's room, or two prints.
  void print_pair_general(Text a, Text b);
  // The kept pair goes into the grid, and the display is told of it.
  void put_latest();
  // Before anything may show or move cells: the kept pair, if any, into the grid.
  void settle() {
    if (latest_.length > 0) put_latest();
  }
  void print_stream(Text item, bool line_end);
  // Bytes that need no care, after a line end when the fit rule asks for one.
  void stream_plain(const std::uint8_t* bytes, std::size_t count);
  void print_console(Text item, bool line_end);
  void console_plain(const std::uint8_t* bytes, int length);
  // The first drawing: a scroll the start asked for, then the display begins.
  void ensure_drawn();
  // Error 5 for a place off the display; out of line, so that placing stays small.
  [[noreturn, gnu::noinline]] void refuse_place();
  // Bytes into the grid one by one, each control byte doing what a terminal does.
  void console_bytes(const std::uint8_t* bytes, std::size_t count);
  // One character at the cursor, after a line end when the row is full.
  void glyph(std::uint8_t byte);
  // The text window (every row but the last) up by one row.
  void scroll_window();
  // An item whose bytes need care: NUL dropped, CR and LF as CR LF, the column kept.
  void stream_item(Text item, bool break_first, bool line_end);
  // The cursor a row down as a terminal moves it: at the bottom the whole display scrolls.
  void teletype_line_feed();

  Errors& errors_;
  Display* display_;
  GatheringSink* sink_;
  std::unique_ptr<Mode> mode_;
  bool console_;
  int width_;
  int height_;
  int row_;
  int col_;
  std::uint8_t attr_ = 7;
  bool scroll_pending_ = false;
  bool drawn_ = false;
  int stream_col_ = 1;
  Grid grid_;
  // The last progress pair not yet in the grid (console mode): its row and
  // column and its bytes; none while the length is 0.
  struct Latest {
    int row = 0;
    int col = 0;
    int length = 0;
    std::uint8_t bytes[64];
  } latest_;
  int last_row_;  // the last row and column a cursor may be placed at
  int last_col_;
};

}  // namespace rt
