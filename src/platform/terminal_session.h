// The terminal's settings for the run: its modes, the cursor query, and the
// hand-over around Ctrl-Z.
#pragma once

#include <optional>
#include <string>

#include "platform/fd.h"
#include "rt/screen.h"

namespace platform {

// Whether the run was continued outside the terminal's foreground (bg) and
// so draws no more and reads no key. Safe in a signal handler.
bool moved_to_background();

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
  // Also once a resume came outside the foreground (bg): from then on to the end.
  bool background() const;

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

  // Whether keys were read meanwhile (a query reads what is typed before its
  // answer); they are dropped, taken as pressed.
  bool take_keys_read();

 private:
  // Puts the keys read at start, then those still waiting, back into the
  // terminal's input for the shell, where the kernel allows it.
  void give_back_input();

  Fd fd_;
  std::string typeahead_;  // keys read by a query, for the shell at the end
  bool saved_ = false;
  bool background_ = false;
  bool restored_ = false;
  bool report_late_ = false;  // the cursor report did not come in time
  bool answered_ = false;     // the last query had its answer
  int timeout_ms_ = 0;        // the query's; 0: never asked
  int blocking_flags_ = -1;   // the descriptor's flags before O_NONBLOCK, when it was added
};

}  // namespace platform
