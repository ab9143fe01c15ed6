#include "platform/fd.h"

#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>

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

std::size_t write_without_waiting(int fd, const void* data, std::size_t count) {
  const auto* p = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < count) {
    // Room for one atomic write of a pipe, or the descriptor never waits.
    pollfd out{fd, POLLOUT, 0};
    if (::poll(&out, 1, 0) != 1 || (out.revents & POLLOUT) == 0) break;
    const std::size_t chunk = std::min<std::size_t>(count - done, PIPE_BUF);
    const ssize_t n = ::write(fd, p + done, chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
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
