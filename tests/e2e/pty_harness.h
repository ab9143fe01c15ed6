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
// empty) and `delay` has passed since then. An action that does nothing else
// only takes a snapshot of the terminal's modes.
struct Action {
  std::string when_shown;
  milliseconds delay{0};
  std::string keys;  // bytes typed at the terminal
  int signal = 0;    // sent to the program
  // A new window size (0: none): the terminal takes it, then the kernel tells
  // the programs in the foreground.
  int resize_rows = 0;
  int resize_cols = 0;
  std::function<void()> then = nullptr;  // run by the test when the action fires
  // Types the keys again at this interval until the program ends (0: once), for
  // a program that throws away what was typed before it was ready.
  milliseconds repeat{0};
  // Waits, before `when_shown`, until this many bytes of the cursor report
  // have been sent (0: no wait).
  int after_report_bytes = 0;
  // Waits, before `when_shown`, until a job of the started program (a shell)
  // holds the terminal: the shell has handed it over, as `fg` does.
  bool when_job_in_foreground = false;
  // From here on nobody reads the terminal, and its output buffer is filled, so
  // that the program's next write finds no room; after the program's end what
  // it left is read.
  bool stop_reading = false;
};

// An action that types `keys` once `when_shown` is on the screen and `delay`
// has passed since.
inline Action typing(std::string when_shown, std::string keys, milliseconds delay = {}) {
  Action action;
  action.when_shown = std::move(when_shown);
  action.keys = std::move(keys);
  action.delay = delay;
  return action;
}

// An action that gives the terminal a new size.
inline Action resizing(std::string when_shown, int rows, int cols, milliseconds delay = {}) {
  Action action;
  action.when_shown = std::move(when_shown);
  action.resize_rows = rows;
  action.resize_cols = cols;
  action.delay = delay;
  return action;
}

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
  // The cursor report is sent one byte at a time this far apart (0: at once),
  // and only its first `report_bytes` bytes (-1: all of it).
  milliseconds report_byte_gap{0};
  int report_bytes = -1;
  // Every read of the terminal by the program starts only this long after it
  // was asked for (0: at once): the program is held between the poll that said
  // the input is ready and the read, as when it is descheduled there.
  milliseconds read_delay{0};
  std::string term = "xterm-256color";  // the program's TERM
  // NAME=value entries added to the program's environment; the locale is
  // UTF-8 unless a test says otherwise.
  std::vector<std::string> env = {"LC_ALL=C.UTF-8"};
  bool term_unset = false;              // no TERM at all
  bool stdin_is_terminal = true;        // else /dev/null
  bool stdin_another_terminal = false;  // a terminal of its own, which nobody types at
  std::string cwd;                      // empty: the test's own
  // Runs in the child just before the exec, as in StreamRun.
  std::function<void()> in_child;
  std::vector<Action> actions;
  milliseconds timeout{20000};  // then the program is killed and the run fails
};

struct FiredAction {
  bool fired = false;               // false when the program ended first
  termios modes{};                  // the terminal's modes at that moment
  milliseconds at{0};               // since the program was started
  std::size_t raw_size = 0;         // how many bytes of the output had come by then
  std::vector<std::string> screen;  // what the terminal showed then, as in TerminalResult
};

struct TerminalResult {
  bool timed_out = false;
  int status = -1;                  // exit status, or 128 + the number of the signal that ended it
  int killed_by = 0;                // the signal that ended it; 0 when it exited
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

// An interactive shell with job control and the prompt "$ ", read from no
// start-up file: for a run that starts the program from a command line and
// goes on after it, as a person's session does.
std::vector<std::string> shell_argv();

// Every line the terminal holds, the scrollback first, trailing blanks cut.
std::vector<std::string> all_lines(const TerminalResult& result);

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
  int killed_by = 0;  // the signal that ended it; 0 when it exited
  std::string out;    // standard output, byte for byte
  std::string err;
};

// Runs a program with standard output redirected and no controlling terminal.
StreamResult run_redirected(const StreamRun& run);

// A shell in a terminal of `rows` by `cols` whose prompt stands on `start_row`,
// in a folder that holds the program and a FIFO `feed` with `fed` entry lines
// waiting in it. The FIFO is held open for reading and writing, so that
// opening it waits for nobody and its input ends only with `end_feed`.
class ShellRun {
 public:
  ShellRun(int rows, int cols, int start_row, int fed);
  ~ShellRun() { end_feed(); }
  ShellRun(const ShellRun&) = delete;
  ShellRun& operator=(const ShellRun&) = delete;

  int feed() const { return feed_; }
  // Closing the FIFO ends the input.
  void end_feed();
  const TempDir& dir() const { return dir_; }

  TerminalRun run;

 private:
  TempDir dir_;
  std::string fifo_;
  int feed_ = -1;
};

}  // namespace e2e
