// The keyboard of the exit prompt: standard input when it is the terminal.
#pragma once

#include <string>

#include "rt/ports.h"

namespace platform {

class TerminalRenderer;

// Reads key presses from standard input when it is the terminal.
class TtyKeyboard final : public rt::Keyboard {
 public:
  // `typeahead`: keys already read from the terminal by the start-up query.
  // `renderer`, if any, draws again while a key is awaited and the window
  // changes size or the program resumes.
  explicit TtyKeyboard(std::string* typeahead, TerminalRenderer* renderer = nullptr)
      : typeahead_(typeahead), renderer_(renderer) {}
  void settle_and_discard() override;
  void wait_key() override;

 private:
  // While a key is awaited: draws again if due; true when a key came meanwhile.
  static bool meanwhile(void* self);

  std::string* typeahead_;
  TerminalRenderer* renderer_;
};

}  // namespace platform
