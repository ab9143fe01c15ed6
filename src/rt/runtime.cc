#include "rt/runtime.h"

#include "rt/error_messages.h"

namespace rt {

Runtime::Runtime(Errors& errors, Screen& screen, Keyboard* keyboard, const StopFlag* stop,
                 bool prompt_allowed)
    : errors_(errors),
      screen_(screen),
      keyboard_(keyboard),
      stop_(stop),
      prompt_allowed_(prompt_allowed) {}

int Runtime::run(const std::function<void()>& body) {
  try {
    try {
      body();
      end_program();
    } catch (const Raised& raised) {
      take(raised);
    }
  } catch (const Exit& exit) {
    return exit.status;
  } catch (const Stopped& stopped) {
    return stop(stopped.signal);
  }
}

void Runtime::take(const Raised& raised) {
  if (raised.code > 255 || !trap_ || handling_) standard_handling(raised.code, raised.site);
  handled_site_ = raised.site;
  handling_ = true;
  try {
    trap_();
    remove_trap();
  } catch (const Raised& again) {
    // Raised while the trap runs: no second trap, straight to the report.
    standard_handling(again.code, again.site);
  }
  // Not reached: removing the trap while handling ends the program.
  standard_handling(error_number(), handled_site_);
}

void Runtime::install_trap(std::function<void()> trap) {
  trap_ = std::move(trap);
}

void Runtime::remove_trap() {
  trap_ = nullptr;
  if (handling_) standard_handling(error_number(), handled_site_);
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

void Runtime::standard_handling(ErrorCode code, std::uint16_t site) {
  handling_ = false;
  errors_.set_number(code);
  report(code, site);
  end_sequence(code);
}

void Runtime::console_line_end() {
  screen_.console_out("\r\n");
  screen_.note_line_end();
}

void Runtime::report(ErrorCode code, std::uint16_t site) {
  errors_.note_reported(site);
  console_line_end();
  screen_.console_out(report_line(code, site));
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
      report(raised.code, raised.site);
      status = raised.code;
    }
  }
  if (error_number() != 0 && prompt_allowed_) exit_prompt();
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
