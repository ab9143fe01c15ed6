#include "platform/tty_keyboard.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fd.h"
#include "platform/signals.h"
#include "platform/terminal_renderer.h"

namespace platform {

void TtyKeyboard::settle_and_discard() {
  timespec pause{0, 200'000'000};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    if (Signals::stop_pending()) break;
  }
  if (typeahead_ != nullptr) typeahead_->clear();
  tcflush(STDIN_FILENO, TCIFLUSH);
}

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

void TtyKeyboard::wait_key() {
  const KeyInput input;
  for (;;) {
    // A stop that came during the pause must not wait for a key.
    if (Signals::stop_pending()) return;
    if (renderer_ != nullptr) renderer_->redraw_if_due();
    // A key that came while a redraw asked where the cursor is was read there.
    if (typeahead_ != nullptr && !typeahead_->empty()) {
      typeahead_->clear();
      return;
    }
    // A descriptor of -1 is left out of the poll.
    pollfd fds[3] = {{input.fd(), POLLIN, 0},
                     {Signals::wake_fd(), POLLIN, 0},
                     {renderer_ != nullptr ? RedrawWatch::fd() : -1, POLLIN, 0}};
    const int ready = ::poll(fds, 3, -1);
    if (Signals::stop_pending()) return;
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return;
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) == 0) continue;
    char ch;
    const ssize_t n = ::read(input.fd(), &ch, 1);
    // Nothing there after all: back to the wait.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    break;
  }
  // The rest of a key that sends several bytes (an arrow key) goes too.
  for (;;) {
    pollfd p{input.fd(), POLLIN, 0};
    if (::poll(&p, 1, 30) <= 0) break;
    char rest[64];
    if (::read(input.fd(), rest, sizeof rest) <= 0) break;
  }
}

}  // namespace platform
