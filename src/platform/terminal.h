// The real terminal: its modes while the program runs, the start-up cursor
// report, and the renderer that brings it up to date from the screen's grid.
#pragma once

#include <termios.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/fd.h"
#include "rt/grid.h"
#include "rt/ports.h"
#include "rt/screen.h"

namespace platform {

// The terminal that standard output shows, opened for reading the cursor
// report as well as for drawing.
int open_output_terminal();

// Writes to the terminal: a paused terminal is waited for in poll, which a
// stop ends, and after a stop only within the stop's bound; output paused by
// the user is resumed then. False unless every byte went. Safe in a signal handler.
bool write_terminal(int fd, const void* bytes, std::size_t count);

// Owns the terminal's settings for the run. Echo and canonical input go off
// (signals stay on); every way out hands the terminal back exactly once, and
// Ctrl-Z hands it back while the program is stopped.
class TerminalSession {
 public:
  // `fd` is the terminal that standard output shows.
  explicit TerminalSession(int fd);
  ~TerminalSession();
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  int fd() const { return fd_.get(); }

  // Where the cursor stands on the terminal and its size; row H, column 1 when
  // the terminal does not answer. Key presses read meanwhile are kept.
  rt::ScreenSetup query(int timeout_ms);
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
  termios original_{};
  bool saved_ = false;
  bool restored_ = false;
  bool report_late_ = false;  // the cursor report did not come in time
  int blocking_flags_ = -1;   // the descriptor's flags before O_NONBLOCK, when it was added
};

// Shows the grid on the terminal: only cells that changed, at most about 30
// times a second, and scrolls as real scrolls so that lines reach the scrollback.
class TerminalRenderer final : public rt::Display {
 public:
  TerminalRenderer(TerminalSession& session, int width, int height);

  void scroll(const rt::Grid& grid, int bottom) override;
  void bell() override;
  void changed(const rt::Grid& grid) override;
  void pace(const rt::Grid& grid) override;
  void sync(const rt::Grid& grid, int row, int col) override;
  void begin() override;
  void finish(const rt::Grid& grid, int row, int col) override;

  // Hands the terminal back without drawing; for paths that never reached finish.
  void emergency_restore();

  // For tests: the bytes sent so far are appended here instead of written.
  void capture_into(std::string* sink) { capture_ = sink; }

 private:
  void start();
  void paint(const rt::Grid& grid);
  void move_to(int row, int col);
  void flush();
  std::string leave_sequence(int row, int col) const;

  TerminalSession& session_;
  int width_;
  int height_;
  std::vector<rt::Cell> shown_;  // what the terminal shows; unknown cells were never drawn
  std::string out_;
  std::string* capture_ = nullptr;
  bool started_ = false;
  int region_bottom_ = 0;  // 0: never set by us
  int cursor_row_ = 0;     // where the terminal's cursor is; 0: unknown
  int cursor_col_ = 0;
  std::int64_t last_flush_ = 0;  // coarse milliseconds
  unsigned changes_ = 0;         // since the clock was last read
  bool unshown_ = false;         // cells changed since the last paint
  bool finished_ = false;
};

}  // namespace platform
