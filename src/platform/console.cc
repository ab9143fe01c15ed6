#include "platform/console.h"

#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fd.h"
#include "platform/signals.h"

namespace platform {

bool is_terminal(int fd) {
  return ::isatty(fd) == 1;
}

bool same_file(int a, int b) {
  struct stat sa {};
  struct stat sb {};
  if (::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void write_error_line(std::string_view line) {
  std::string text(line);
  text += '\n';
  write_all(STDERR_FILENO, text.data(), text.size());
}

void StdoutSink::write(const std::uint8_t* bytes, std::size_t count) {
  // A refused write is lost and printing goes on. After a stop nothing more is
  // written: a pipe that nobody reads must not keep the program from ending.
  if (Signals::stop_pending()) return;
  write_all(STDOUT_FILENO, bytes, count, &Signals::stop_pending, Signals::wake_fd());
}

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
