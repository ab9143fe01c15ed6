#include "platform/terminal_io.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/fd.h"
#include "platform/signals.h"

namespace platform {

bool in_foreground(int fd) {
  // A terminal that is not the program's own has no say over it.
  const pid_t group = tcgetpgrp(fd);
  return group < 0 || group == getpgrp();
}

bool write_terminal(int fd, const void* bytes, std::size_t count) {
  // A stopped run's last bytes hand the terminal back (cursor, autowrap, the
  // scroll region); output that the user paused would hold them until the
  // user resumes it, after the program has gone, so the end resumes it. Only
  // a restart after an own stop undoes the user's Ctrl-S.
  // From the background that would stop the program instead.
  if (Signals::stop_pending() && in_foreground(fd)) {
    tcflow(fd, TCOOFF);
    tcflow(fd, TCOON);
  }
  return write_stoppable(fd, bytes, count) == count;
}

int open_output_terminal() {
  if (const char* name = ttyname(STDOUT_FILENO)) {
    const int fd = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) return fd;
  }
  return fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
}

std::string keys_only(std::string_view bytes) {
  std::string keys;
  const auto digit = [](char ch) { return ch >= '0' && ch <= '9'; };
  for (std::size_t at = 0; at < bytes.size();) {
    if (bytes[at] == '\x1b' && at + 1 < bytes.size() && bytes[at + 1] == '[') {
      std::size_t end = at + 2;
      if (end < bytes.size() && bytes[end] == '?') ++end;
      bool digits = false;
      for (; end < bytes.size() && (digit(bytes[end]) || bytes[end] == ';'); ++end)
        digits = digits || digit(bytes[end]);
      // A report, or the start of one that the input ends in.
      if (digits && (end == bytes.size() || bytes[end] == 'R')) {
        at = end + 1;
        continue;
      }
    }
    keys += bytes[at++];
  }
  return keys;
}

std::size_t format_move(char* out, int row, int col) {
  std::size_t n = 0;
  auto number = [&](int value) {
    char digits[12];
    int k = 0;
    do {
      digits[k++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value > 0);
    while (k > 0) out[n++] = digits[--k];
  };
  out[n++] = '\x1b';
  out[n++] = '[';
  number(row);
  out[n++] = ';';
  number(col);
  out[n++] = 'H';
  return n;
}

}  // namespace platform
