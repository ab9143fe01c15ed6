#include "platform/tty_keyboard.h"

#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fd.h"
#include "platform/signals.h"
#include "platform/terminal.h"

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
    if (renderer_ != nullptr) renderer_->redraw_if_due();
    // A descriptor of -1 is left out of the poll.
    pollfd fds[3] = {{STDIN_FILENO, POLLIN, 0},
                     {Signals::wake_fd(), POLLIN, 0},
                     {renderer_ != nullptr ? RedrawWatch::fd() : -1, POLLIN, 0}};
    const int ready = ::poll(fds, 3, -1);
    if (Signals::stop_pending()) return;
    if (ready < 0 && errno == EINTR) continue;
    if (ready > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) == 0) continue;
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
