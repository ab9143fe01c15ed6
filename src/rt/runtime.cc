#include "rt/runtime.h"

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
  ErrorState& state = errors_.state();
  if (raised.code > 255 || !state.trap || state.handling)
    standard_handling(raised.code, raised.site);
  state.location_site = raised.site;
  state.handling = true;
  try {
    state.trap();
    remove_trap();
  } catch (const Raised& again) {
    // Raised while the trap runs: no second trap, straight to the report.
    standard_handling(again.code, again.site);
  }
  // Not reached: removing the trap while handling ends the program.
  standard_handling(state.number, state.location_site);
}

void Runtime::install_trap(std::function<void()> trap) {
  errors_.state().trap = std::move(trap);
}

void Runtime::remove_trap() {
  ErrorState& state = errors_.state();
  state.trap = nullptr;
  if (state.handling) standard_handling(state.number, state.location_site);
}

void Runtime::register_end_step(std::function<void()> step) {
  errors_.state().end_steps.push_back(std::move(step));
}

void Runtime::check_stop() const {
  if (stop_ != nullptr) {
    if (const int signal = stop_->pending()) throw Stopped{signal};
  }
}

void Runtime::end_program(int status) {
  // A stop that came meanwhile is how this run ends.
  check_stop();
  errors_.state().number = 0;
  end_sequence(status);
}

void Runtime::standard_handling(ErrorCode code, std::uint16_t site) {
  errors_.state().handling = false;
  errors_.state().number = code;
  report(code, site);
  end_sequence(code);
}

void Runtime::console_line_end() {
  screen_.console_out("\r\n");
  screen_.note_line_end();
}

void Runtime::report(ErrorCode code, std::uint16_t site) {
  errors_.state().reported = true;
  errors_.state().reported_site = site;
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
  ErrorState& state = errors_.state();
  for (;;) {
    state.handling = true;
    try {
      for (const auto& step : state.end_steps) step();
      break;
    } catch (const Raised& raised) {
      // Reported at once; the end starts over with what is still open.
      state.handling = false;
      state.number = raised.code;
      report(raised.code, raised.site);
      status = raised.code;
    }
  }
  if (state.number != 0 && prompt_allowed_) exit_prompt();
  screen_.finish();
  throw Exit{status};
}

int Runtime::stop(int signal) {
  // Output that reached a channel before the stop still reaches its file.
  ErrorState& state = errors_.state();
  state.handling = true;
  for (;;) {
    try {
      for (const auto& step : state.end_steps) step();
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
