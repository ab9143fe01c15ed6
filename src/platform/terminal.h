// The real terminal: its modes while the program runs, the start-up cursor
// report, and the renderer that brings it up to date from the screen's grid.
//
// Every control sequence the program sends to a terminal, and what for:
//   ESC [ 6 n          asks where the cursor stands: at start, and after a
//                      resume or a new size, where the drawing is to go again
//   ESC [ 0 m          default colours, before the first drawing
//   ESC [ ? 25 l / h   hides the cursor while the program draws / shows it again
//   ESC [ ? 7 l / h    autowrap off while drawing (every cell is placed) / on again
//   ESC [ row ; col H  places the cursor where its place is not known (the first
//                      drawing, a hand-over)
//   ESC [ n A / B, ESC [ n G, CR
//                      moves it relative to where it is: for a cell, a scroll,
//                      and to the drawing's top, where it waits between writes
//   ESC [ 1 ; bottom r scroll margins above a row that must not scroll; the top
//                      stays at row 1 so that lines leaving it reach the scrollback
//   ESC [ r            margins back to the whole screen (homes the cursor)
//   LF                 at the margins' bottom row: scrolls one line
//   ESC [ 2 K          blanks row 1 where a one-row margin cannot be set
//   BEL                the bell
//   CR LF              after Ctrl-Z, so that the shell starts on a row of its own;
//                      at start, after a partial line on the last row
//   LF ...             at the last row, margins off: scrolls up the rows that the
//                      drawing needs below the shell's lines, as a start does
//   ESC 7 / ESC 8      keep the cursor while the margins are set or reset
//   ESC [ J            erases from the cursor down (after a resize from the
//                      parked cursor: the old drawing, rewrapped or cut)
//   ESC ( 0 / ESC ( B  DEC special graphics for line drawing / the usual set
//                      again, on a terminal that is not UTF-8
// Nothing else is sent; with TERM=dumb none of these (see plain_terminal.h).
#pragma once

#include <termios.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/charset.h"
#include "platform/fd.h"
#include "platform/signals.h"
#include "rt/grid.h"
#include "rt/ports.h"
#include "rt/screen.h"

namespace platform {

// The terminal that standard output shows, opened for reading the cursor
// report as well as for drawing.
int open_output_terminal();

// Whether the program's process group is the terminal's foreground one (or
// the terminal is not the program's own, so that nothing it does stops it).
bool in_foreground(int fd);

// Writes to the terminal: a paused terminal is waited for in poll, which a
// stop ends, and after a stop only within the stop's bound; output paused by
// the user is resumed then. False unless every byte went. Safe in a signal handler.
bool write_terminal(int fd, const void* bytes, std::size_t count);

// The keys among bytes read from a terminal: every cursor report
// (ESC [ row ; col R), and the start of one that they end in, left out.
std::string keys_only(std::string_view bytes);

// Owns the terminal's settings for the run. Echo and canonical input go off
// (signals stay on); every way out hands the terminal back exactly once, and
// Ctrl-Z hands it back while the program is stopped. Only what it switched
// off is switched on again, and only where it is still off.
class TerminalSession {
 public:
  // `fd` is the terminal that standard output shows.
  explicit TerminalSession(int fd);
  ~TerminalSession();
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  int fd() const { return fd_.get(); }
  // Started outside the terminal's foreground process group: the modes are
  // left alone and nothing is asked of the terminal.
  bool background() const { return background_; }

  // Where the cursor stands on the terminal and its size; row H, column 1 when
  // the terminal does not answer, or is not asked because keys are waiting.
  // Key presses read meanwhile are kept.
  rt::ScreenSetup query(int timeout_ms);
  // The query at start: a partial line on the last row is ended first, so
  // that the drawing starts below it there as anywhere else.
  rt::ScreenSetup start_cursor(int timeout_ms);
  // The same query again, with the start's timeout, during the run (after a
  // resume or a new size); nothing when the terminal is not asked or does
  // not answer. A terminal that once failed to answer is not asked again.
  std::optional<rt::ScreenSetup> query_again();
  // The same without asking the terminal anything: the cursor taken as on row H.
  rt::ScreenSetup size() const;

  // What the terminal shows after the renderer's last write: its modes are on,
  // the scroll region (if set) and the cursor, for a suspend to leave from.
  void set_drawing(bool region_set, int row, int col);
  // Set after a resume from Ctrl-Z: the renderer must set its modes again.
  static bool take_resumed();

  // Hands the terminal back: modes, then the output modes given by `leave`.
  void restore(const std::string& leave);

  std::string typeahead;

 private:
  // Puts the keys read at start, then those still waiting, back into the
  // terminal's input for the shell, where the kernel allows it.
  void give_back_input();

  Fd fd_;
  bool saved_ = false;
  bool background_ = false;
  bool restored_ = false;
  bool report_late_ = false;  // the cursor report did not come in time
  bool answered_ = false;     // the last query had its answer
  int timeout_ms_ = 0;        // the query's; 0: never asked
  int blocking_flags_ = -1;   // the descriptor's flags before O_NONBLOCK, when it was added
};

// Shows the grid on the terminal: only cells that changed, at most about 30
// times a second, and scrolls as real scrolls so that lines reach the scrollback.
// The grid keeps its start-up size; on a terminal of another size its rows are
// shown against the terminal's bottom and its columns from the left, clipped.
// After a resume or a new size the grid is drawn afresh below what the
// terminal shows, which is never erased.
class TerminalRenderer final : public rt::Display {
 public:
  TerminalRenderer(TerminalSession& session, int width, int height,
                   Charset charset = Charset::kUtf8);

  void scroll(const rt::Grid& grid, int bottom) override;
  void bell() override;
  void changed(const rt::Grid& grid) override;
  void console_wrote(const rt::Grid& grid, int, int) override { changed(grid); }
  void pace(const rt::Grid& grid) override;
  void sync(const rt::Grid& grid, int row, int col) override;
  void begin() override;
  void finish(const rt::Grid& grid, int row, int col) override;

  // Hands the terminal back without drawing; for paths that never reached finish.
  void emergency_restore();
  // While the program waits for a key: draws again now if the terminal was
  // resized or the program resumed.
  void redraw_if_due();

  // For tests: the bytes sent so far are appended here instead of written.
  void capture_into(std::string* sink) { capture_ = sink; }

 private:
  // Our modes on the terminal, once per drawing: colours, no cursor, no autowrap.
  void start();
  // After a resume or a new size: the grid drawn afresh below the cursor.
  void take_redraw(const rt::Grid& grid);
  // The grid with its first drawn row on `free_row` of the terminal.
  void place_below(const rt::Grid& grid, int free_row);
  // Scrolls up what the drawing needs below the terminal's last row.
  void follow_output(const rt::Grid& grid);
  // Queues the cells that differ from what the terminal shows; a redraw first if due.
  void paint(const rt::Grid& grid);
  void move_to(int row, int col);       // on the terminal
  void move_to_cell(int row, int col);  // to a cell of the grid
  // One control sequence with a number: `before`, the count, `after`.
  void append_count(const char* before, int count, char after);
  void flush();
  // The first grid row below everything the program printed and the cursor.
  int row_of_its_own(const rt::Grid& grid, int row, int col) const;
  // Hands back: whole scroll region, cursor placed (below our rows after a resize) and on.
  std::string leave_sequence(const rt::Grid* grid, int row, int col) const;

  TerminalSession& session_;
  RedrawWatch redraw_;
  int width_;  // the grid's
  int height_;
  int term_rows_;  // the terminal's size last taken
  int term_cols_;
  int row_shift_ = 0;     // a grid row shows on the terminal this many rows lower
  bool resized_ = false;  // the terminal's size has changed during the run
  // What the terminal shows, by grid cell; unknown cells were never drawn.
  std::vector<rt::Cell> shown_;
  std::string out_;
  GlyphWriter glyphs_;
  std::string* capture_ = nullptr;
  bool started_ = false;
  int region_bottom_ = 0;  // 0: never set by us
  int cursor_row_ = 0;     // where the terminal's cursor is; 0: unknown
  int cursor_col_ = 0;
  // Between writes the terminal's cursor waits at the first column of the
  // drawing's top row: a terminal that rewraps its lines on a new width keeps
  // it at the start of that line, one that cuts them keeps its row, so that
  // the old drawing begins where the cursor is found either way.
  int parked_row_ = 0;   // 0: never parked
  bool parked_ = false;  // no move since
  int drawn_top_ = 0;    // the terminal row where the drawing begins; 0: none yet
  int program_row_ = 0;  // the terminal's cursor as the last write left it, before parking
  int program_col_ = 0;
  bool program_set_ = false;             // by a sync since the last write
  const rt::Grid* last_grid_ = nullptr;  // for a redraw while the program waits
  int cursor_cell_row_ = 1;              // the grid's cursor at the last sync
  int cursor_cell_col_ = 1;
  std::int64_t last_flush_ = 0;  // coarse milliseconds
  unsigned changes_ = 0;         // since the clock was last read
  bool unshown_ = false;         // cells changed since the last paint
  bool finished_ = false;
};

}  // namespace platform
