#include "rt/runtime.h"

#include "rt/error_messages.h"
#include "rt/stop.h"

namespace rt {

Runtime::Runtime(Errors& errors, Screen& screen, Keyboard* keyboard, const StopFlag* stop,
                 bool prompt_allowed)
    : errors_(errors),
      screen_(screen),
      keyboard_(keyboard),
      stop_(stop),
      prompt_allowed_(prompt_allowed) {}

Outcome Runtime::run(const std::function<void()>& body) {
  Outcome outcome;
  try {
    try {
      body();
      end_program();
    } catch (const Raised& raised) {
      take(raised);
    }
  } catch (const Exit& exit) {
    outcome.status = exit.status;
    // Every end after a report ends with its number.
    outcome.reported = std::move(reported_);
  } catch (const Stopped& stopped) {
    outcome.status = stop(stopped.signal);
    outcome.stop_signal = stopped.signal;
  }
  outcome.messages = std::move(messages_);
  return outcome;
}

void Runtime::take(const Raised& raised) {
  if (raised.code > 255 || !trap_ || handling_) standard_handling(raised);
  handled_ = raised;
  handling_ = true;
  try {
    trap_();
    remove_trap();
  } catch (const Raised& again) {
    // Raised while the trap runs: no second trap, straight to the report.
    standard_handling(again);
  }
  // Not reached: removing the trap while handling ends the program.
  standard_handling(*handled_);
}

void Runtime::install_trap(std::function<void()> trap) {
  trap_ = std::move(trap);
}

void Runtime::remove_trap() {
  trap_ = nullptr;
  if (handling_ && handled_) standard_handling(*handled_);
}

void Runtime::register_end_step(std::function<void()> step) {
  end_steps_.push_back(std::move(step));
}

void Runtime::check_stop() const {
  rt::check_stop(stop_);
}

void Runtime::end_program(int status) {
  // A stop that came meanwhile is how this run ends.
  check_stop();
  errors_.set_number(0);
  end_sequence(status);
}

void Runtime::standard_handling(const Raised& raised) {
  handling_ = false;
  errors_.set_number(raised.code);
  report(raised);
  end_sequence(raised.code);
}

void Runtime::console_line_end() {
  screen_.console_out("\r\n");
  screen_.note_line_end();
}

void Runtime::report(const Raised& raised) {
  reported_ = raised;
  console_line_end();
  screen_.console_out(report_line(raised.code, raised.site));
  console_line_end();
}

void Runtime::exit_prompt() {
  console_line_end();
  screen_.console_out("Hit any key to return to system");
  screen_.before_wait();
  if (keyboard_ != nullptr) {
    keyboard_->settle_and_discard();
    keyboard_->wait_key();
  }
  check_stop();
  console_line_end();
}

void Runtime::end_sequence(int status) {
  for (;;) {
    handling_ = true;
    try {
      for (const auto& step : end_steps_) step();
      break;
    } catch (const Raised& raised) {
      // Reported at once; the end starts over with what is still open.
      handling_ = false;
      errors_.set_number(raised.code);
      report(raised);
      status = raised.code;
    }
  }
  if (error_number() != 0 && prompt_allowed_ && (keyboard_ == nullptr || keyboard_->can_answer()))
    exit_prompt();
  screen_.finish();
  throw Exit{status};
}

int Runtime::stop(int signal) {
  // Output that reached a channel before the stop still reaches its file.
  handling_ = true;
  for (;;) {
    try {
      for (const auto& step : end_steps_) step();
      break;
    } catch (const Raised&) {
      // That channel is closed; the others still get their data.
    } catch (const Stopped&) {
      // A write that would wait on a pipe was given up; the others go on.
    }
  }
  // The shell's prompt goes below what the program drew, not after it.
  if (screen_.console() && screen_.col() != 1) console_line_end();
  screen_.finish();
  return 128 + signal;
}

}  // namespace rt
