// The keyboard of the exit prompt: standard input when it is the terminal.
#pragma once

#include <string>

#include "rt/ports.h"

namespace platform {

// Reads key presses from standard input when it is the terminal.
class TtyKeyboard final : public rt::Keyboard {
 public:
  // `typeahead`: keys already read from the terminal by the start-up query.
  explicit TtyKeyboard(std::string* typeahead) : typeahead_(typeahead) {}
  void settle_and_discard() override;
  void wait_key() override;

 private:
  std::string* typeahead_;
};

}  // namespace platform
