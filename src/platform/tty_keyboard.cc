#include "platform/tty_keyboard.h"

#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fd.h"
#include "platform/signals.h"

namespace platform {

void TtyKeyboard::settle_and_discard() {
  timespec pause{0, 200'000'000};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    if (Signals::stop_pending()) break;
  }
  if (typeahead_ != nullptr) typeahead_->clear();
  tcflush(STDIN_FILENO, TCIFLUSH);
}

void TtyKeyboard::wait_key() {
  for (;;) {
    // A stop that came during the pause must not wait for a key.
    if (Signals::stop_pending()) return;
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {Signals::wake_fd(), POLLIN, 0}};
    const int ready = ::poll(fds, Signals::wake_fd() >= 0 ? 2 : 1, -1);
    if (Signals::stop_pending()) return;
    if (ready < 0 && errno == EINTR) continue;
    char ch;
    retry_on_interrupt([&] { return ::read(STDIN_FILENO, &ch, 1); });
    break;
  }
  // The rest of a key that sends several bytes (an arrow key) goes too.
  for (;;) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (::poll(&p, 1, 30) <= 0) break;
    char rest[64];
    if (::read(STDIN_FILENO, rest, sizeof rest) <= 0) break;
  }
}

}  // namespace platform
