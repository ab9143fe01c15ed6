#include "platform/fd.h"

#include <poll.h>

#include <cerrno>

namespace platform {

bool write_all(int fd, const void* data, std::size_t count, bool (*give_up)()) {
  const auto* p = static_cast<const char*>(data);
  while (count > 0) {
    const ssize_t n = ::write(fd, p, count);
    if (n > 0) {
      p += n;
      count -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) {
      if (give_up != nullptr && give_up()) return false;
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p_fd{fd, POLLOUT, 0};
      ::poll(&p_fd, 1, -1);
      continue;
    }
    return false;
  }
  return true;
}

}  // namespace platform
