#include "platform/tty_keyboard.h"

#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fd.h"
#include "platform/signals.h"

namespace platform {

namespace {

// Standard input's terminal on a descriptor of its own that never blocks, so
// that a read that finds nothing (Ctrl-C empties the input) goes back to the
// wait instead of outlasting a stop. Where the terminal cannot be opened
// again, standard input itself, made non-blocking while the prompt waits.
class KeyInput {
 public:
  KeyInput() {
    if (const char* name = ttyname(STDIN_FILENO))
      own_ = Fd(::open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (own_.valid()) return;
    flags_ = fcntl(STDIN_FILENO, F_GETFL);
    if (flags_ >= 0 && (flags_ & O_NONBLOCK) == 0)
      fcntl(STDIN_FILENO, F_SETFL, flags_ | O_NONBLOCK);
    else
      flags_ = -1;
  }
  ~KeyInput() {
    if (flags_ >= 0) fcntl(STDIN_FILENO, F_SETFL, flags_);
  }
  KeyInput(const KeyInput&) = delete;
  KeyInput& operator=(const KeyInput&) = delete;

  int fd() const { return own_.valid() ? own_.get() : STDIN_FILENO; }

 private:
  Fd own_;
  int flags_ = -1;  // standard input's flags to put back
};

}  // namespace

bool TtyKeyboard::meanwhile(void* self) {
  const auto& keyboard = *static_cast<const TtyKeyboard*>(self);
  const WhileWaiting& work = keyboard.while_waiting_;
  if (work.step != nullptr && work.step(work.user)) return true;
  // A key that came while a redraw asked where the cursor is was read there.
  return keyboard.take_keys_read();
}

void TtyKeyboard::settle_and_discard() {
  timespec pause{0, 200'000'000};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    if (Signals::stop_pending()) break;
  }
  take_keys_read();
  // From the background a read would stop the run.
  if (in_background()) return;
  // The keys are read out, not flushed: a flush also drops bytes the terminal
  // has not looked at yet, and a Ctrl-Z or Ctrl-C among them would never
  // become its signal.
  const KeyInput input;
  char waiting[256];
  while (wait_for(input.fd(), POLLIN, 0) == Waited::ready &&
         ::read(input.fd(), waiting, sizeof waiting) > 0) {
  }
}

bool TtyKeyboard::can_answer() const {
  return !in_background();
}

void TtyKeyboard::wait_key() {
  const KeyInput input;
  for (;;) {
    // A stop that came during the pause must not wait for a key, nor a run
    // that went on in the background.
    if (Signals::stop_pending() || in_background()) return;
    const Waited waited = wait_for(input.fd(), POLLIN, -1, Signals::wake_fd(),
                                   {&TtyKeyboard::meanwhile, this, while_waiting_.fd});
    if (waited == Waited::step_ended || Signals::stop_pending()) return;
    if (waited == Waited::failed) return;
    if (waited != Waited::ready) continue;
    char ch;
    const ssize_t n = ::read(input.fd(), &ch, 1);
    // Nothing there after all: back to the wait.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    break;
  }
  // The rest of a key that sends several bytes (an arrow key) goes too.
  while (wait_for(input.fd(), POLLIN, 30) == Waited::ready) {
    char rest[64];
    if (::read(input.fd(), rest, sizeof rest) <= 0) break;
  }
}

}  // namespace platform
