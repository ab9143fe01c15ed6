// The keyboard of the exit prompt: standard input when it is the terminal.
#pragma once

#include "platform/fd.h"
#include "rt/ports.h"

namespace platform {

// Keys that another reader of the terminal took in (the cursor query reads
// what is typed before its answer), known to the keyboard only by this call:
// it gives whether there were any and drops them.
struct KeysRead {
  bool (*take)(void* user) = nullptr;
  void* user = nullptr;
  // Whether the run went on in the background, where a read would stop it.
  bool (*in_background)() = nullptr;
};

// Reads key presses from standard input when it is the terminal.
class TtyKeyboard final : public rt::Keyboard {
 public:
  // `while_waiting` does its work while a key is awaited (the drawing again
  // when the window changes size or the program resumes); a key among
  // `keys_read` counts as pressed.
  explicit TtyKeyboard(WhileWaiting while_waiting = {}, KeysRead keys_read = {})
      : while_waiting_(while_waiting), keys_read_(keys_read) {}
  void settle_and_discard() override;
  void wait_key() override;
  bool can_answer() const override;

 private:
  // Before every poll of the wait for a key: the work of `while_waiting_`;
  // true when a key came meanwhile.
  static bool meanwhile(void* self);
  // Whether keys were read elsewhere; they are dropped.
  bool take_keys_read() const {
    return keys_read_.take != nullptr && keys_read_.take(keys_read_.user);
  }

  WhileWaiting while_waiting_;
  KeysRead keys_read_;
  bool in_background() const {
    return keys_read_.in_background != nullptr && keys_read_.in_background();
  }
};

}  // namespace platform
