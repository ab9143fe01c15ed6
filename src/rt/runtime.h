// The run-time's single state record: the error state with its trap, the end
// steps, the screen, and the end sequence that every way out of the program takes.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "rt/error_codes.h"
#include "rt/ports.h"
#include "rt/screen.h"

namespace rt {

// How a run ended: its exit status, the error whose standard report ended it
// (none after a normal end or a stop), the stop signal that ended it (0 for
// none), and the lines the program left for standard error, in the order given.
struct Outcome {
  int status = 0;
  int stop_signal = 0;
  std::optional<Raised> reported;
  std::vector<std::string> messages;
};

class Runtime {
 public:
  // `prompt_allowed`: standard input and standard output are both the console.
  Runtime(Errors& errors, Screen& screen, Keyboard* keyboard, const StopFlag* stop,
          bool prompt_allowed);

  Errors& errors() { return errors_; }
  Screen& screen() { return screen_; }

  // Runs the program body and every end it takes.
  Outcome run(const std::function<void()>& body);

  // A line for standard error, handed over with the outcome.
  void add_message(std::string line) { messages_.push_back(std::move(line)); }

  // The error trap takes every raised error below 256 until it is removed.
  void install_trap(std::function<void()> trap);
  // Inside the trap this ends the program with the standard report of the
  // error being handled.
  void remove_trap();
  ErrorCode error_number() const { return errors_.state().number; }
  // Runs the end steps and ends the run with `status`.
  [[noreturn]] void end_program(int status = 0);
  // A step that every end runs, in the order registered (closing the files).
  void register_end_step(std::function<void()> step);

  // Throws Stopped when a stop signal has arrived.
  void check_stop() const;

 private:
  // A raised error goes to the trap when one is set and idle and the number fits a byte.
  [[noreturn]] void take(const Raised& raised);
  // The report, then the end with the error's number.
  [[noreturn]] void standard_handling(const Raised& raised);
  // The end steps (an error in one is reported, they start over), the prompt after an error.
  [[noreturn]] void end_sequence(int status);
  // The report line on the console, on a line of its own.
  void report(const Raised& raised);
  void console_line_end();
  void exit_prompt();
  // A stopped run's end: the channels' data to their files, the screen handed back.
  int stop(int signal);

  Errors& errors_;
  Screen& screen_;
  Keyboard* keyboard_;
  const StopFlag* stop_;
  bool prompt_allowed_;
  std::function<void()> trap_;
  bool handling_ = false;           // the trap or the end steps are running
  std::optional<Raised> handled_;   // the error the trap handles
  std::optional<Raised> reported_;  // the error last reported
  std::vector<std::string> messages_;
  std::vector<std::function<void()>> end_steps_;
};

}  // namespace rt
