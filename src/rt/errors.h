// Raising errors: the one place that turns a failure into a thrown Raised.
#pragma once

#include <functional>

#include "rt/error.h"

namespace rt {

class Errors {
 public:
  ErrorState& state() { return state_; }
  const ErrorState& state() const { return state_; }

  // Marks the utility's call site now under way; reports show it.
  void at(std::uint16_t site) { state_.site = site; }

  // Sets the error number, abandons the print statement under way and throws.
  [[noreturn]] void raise(ErrorCode code);

  // Ends the print statement that a raised error interrupts (the file layer
  // hands output back to the screen here).
  void on_abandon(std::function<void()> hook) { abandon_ = std::move(hook); }

 private:
  ErrorState state_;
  std::function<void()> abandon_;
};

}  // namespace rt
