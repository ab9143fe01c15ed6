// The renderer that brings the real terminal up to date from the screen's grid.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/charset.h"
#include "platform/plain_terminal.h"
#include "platform/signals.h"
#include "platform/terminal_session.h"
#include "rt/grid.h"
#include "rt/ports.h"

namespace platform {

// Shows the grid on the terminal: only cells that changed, at most about 30
// times a second, and scrolls as real scrolls so that lines reach the scrollback.
// The grid keeps its start-up size; on a terminal of another size its rows are
// shown against the terminal's bottom and its columns from the left, clipped.
// After a resume or a new size the grid is drawn afresh below what the
// terminal shows, which is never erased. After a resume in the background it
// writes the plain lines of a run started there, to the end.
class TerminalRenderer final : public rt::Display {
 public:
  TerminalRenderer(TerminalSession& session, int width, int height,
                   Charset charset = Charset::kUtf8);

  void scroll(const rt::Grid& grid, int bottom) override;
  void bell() override;
  void changed(const rt::Grid& grid) override;
  void console_wrote(const rt::Grid& grid, int row, int col) override;
  void pace(const rt::Grid& grid) override;
  void sync(const rt::Grid& grid, int row, int col) override;
  void before_wait(const rt::Grid& grid, int row, int col) override;
  void begin() override;
  void finish(const rt::Grid& grid, int row, int col) override;

  // Hands the terminal back without drawing; for paths that never reached finish.
  void emergency_restore();
  // What a wait for input does meanwhile: draws again as soon as the
  // terminal was resized or the program resumed.
  WhileWaiting while_waiting();

  // For tests: the bytes sent so far are appended here instead of written.
  void capture_into(std::string* sink) { capture_ = sink; }

 private:
  // While the program waits: draws again now if the terminal was resized or
  // the program resumed.
  void redraw_if_due();
  // Once the run was continued in the background: the plain lines that a run
  // started there writes, from then on; else null.
  PlainRenderer* plain();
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
  std::optional<PlainRenderer> plain_;
};

}  // namespace platform
