#include "platform/fd.h"

#include <fcntl.h>
#include <poll.h>

#include <cerrno>

namespace platform {

bool write_all(int fd, const void* data, std::size_t count, bool (*give_up)(), int wake_fd) {
  const auto* p = static_cast<const char*>(data);
  while (count > 0) {
    const ssize_t n = ::write(fd, p, count);
    if (n > 0) {
      p += n;
      count -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (give_up != nullptr && give_up()) return false;
      if (errno != EINTR) {
        pollfd fds[2] = {{fd, POLLOUT, 0}, {wake_fd, POLLIN, 0}};
        ::poll(fds, wake_fd >= 0 ? 2 : 1, -1);
      }
      continue;
    }
    return false;
  }
  return true;
}

void ensure_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
}

}  // namespace platform
