// Runs a program on a pseudo-terminal whose other end is a libvterm screen, so
// that end-to-end tests can look at what a real terminal would show.
#pragma once

#include <termios.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/cells.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace e2e {

using kit::Clock;
using kit::TempDir;
using kit::utf8;
using std::chrono::milliseconds;

// Something done to the running program, in the order given: each waits for
// the one before it. It fires once the screen shows `when_shown` (at once when
// empty) and `delay` has passed since then. An action with neither keys nor a
// signal only takes a snapshot of the terminal's modes.
struct Action {
  std::string when_shown;
  milliseconds delay{0};
  std::string keys;  // bytes typed at the terminal
  int signal = 0;    // sent to the program
  // Types the keys again at this interval until the program ends (0: once), for
  // a program that throws away what was typed before it was ready.
  milliseconds repeat{0};
};

struct TerminalRun {
  std::vector<std::string> argv;  // argv[0] is the path of the program
  int rows = 25;
  int cols = 80;
  // Written into the terminal from row 1 down before the program starts (UTF-8),
  // then the terminal's cursor is put at cursor_row, cursor_col (from 1).
  std::vector<std::string> prefill;
  int cursor_row = 1;
  int cursor_col = 1;
  bool answer_cursor_report = true;
  std::string term = "xterm-256color";  // the program's TERM
  bool term_unset = false;              // no TERM at all
  bool stdin_is_terminal = true;        // else /dev/null
  std::string cwd;                      // empty: the test's own
  std::vector<Action> actions;
  milliseconds timeout{20000};  // then the program is killed and the run fails
};

struct FiredAction {
  bool fired = false;  // false when the program ended first
  termios modes{};     // the terminal's modes at that moment
  milliseconds at{0};  // since the program was started
};

struct TerminalResult {
  bool timed_out = false;
  int status = -1;                  // exit status, or 128 + the number of the signal that ended it
  std::string raw;                  // every byte the program sent to the terminal
  std::vector<std::string> screen;  // each row as UTF-8, all columns, blanks as spaces
  int cursor_row = 0;               // from 1
  int cursor_col = 0;
  bool cursor_visible = true;
  std::vector<std::string> scrollback;  // lines pushed off the top, oldest first
  termios modes{};                      // the terminal's modes after the program ended
  // Taken from the raw bytes: the last autowrap setting (none if never set), and
  // the last scroll margins (none if never set, reset, or the whole screen).
  std::optional<bool> autowrap;
  std::optional<std::pair<int, int>> scroll_region;
  std::vector<FiredAction> actions;
  milliseconds elapsed{0};

  bool echo() const { return (modes.c_lflag & ECHO) != 0; }
  bool canonical() const { return (modes.c_lflag & ICANON) != 0; }
};

TerminalResult run_in_terminal(const TerminalRun& run);

// What the terminal is left with, read from the control sequences in `raw`.
struct OutputModes {
  std::optional<bool> autowrap;
  std::optional<std::pair<int, int>> scroll_region;
};
OutputModes parse_output_modes(std::string_view raw, int rows);

struct StreamRun {
  std::vector<std::string> argv;
  bool stdout_to_file = true;  // else a pipe
  std::string stdin_path = "/dev/null";
  bool stderr_to_stdout = false;  // else a pipe of its own
  std::string cwd;
  milliseconds timeout{20000};
  // Runs in the child after its working directory is set, just before the exec:
  // for limits and credentials that only the child may take on.
  std::function<void()> in_child;
};

struct StreamResult {
  bool timed_out = false;
  int status = -1;
  std::string out;  // standard output, byte for byte
  std::string err;
};

// Runs a program with standard output redirected and no controlling terminal.
StreamResult run_redirected(const StreamRun& run);

}  // namespace e2e
