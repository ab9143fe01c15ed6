#include "platform/fd.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>

#include "platform/signals.h"

namespace platform {

std::size_t write_until(int fd, const void* data, std::size_t count, bool (*give_up)(),
                        int wake_fd) {
  const auto* p = static_cast<const char*>(data);
  std::size_t done = 0;
  const auto stopping = [give_up] { return give_up != nullptr && give_up(); };
  // Once a write falls short or is refused the reader is behind. From then on
  // every write waits in poll, which a stop wakes, and sends no more than a
  // pipe takes at once; a write that blocks inside the kernel would outlast a
  // signal that has already been handled.
  bool behind = false;
  while (done < count) {
    if (behind) {
      if (stopping()) break;
      pollfd fds[2] = {{fd, POLLOUT, 0}, {wake_fd, POLLIN, 0}};
      if (::poll(fds, wake_fd >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) break;
      if (stopping()) break;
      if ((fds[0].revents & (POLLOUT | POLLERR | POLLHUP | POLLNVAL)) == 0) continue;
    }
    const std::size_t chunk = behind ? std::min<std::size_t>(count - done, PIPE_BUF) : count - done;
    const ssize_t n = ::write(fd, p + done, chunk);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      if (static_cast<std::size_t>(n) < chunk) behind = true;
      continue;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
      behind = true;
      continue;
    }
    break;
  }
  return done;
}

std::size_t write_without_waiting(int fd, const void* data, std::size_t count, int patience_ms) {
  const auto* p = static_cast<const char*>(data);
  std::size_t done = 0;
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  while (done < count) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long waited =
        (now.tv_sec - start.tv_sec) * 1000L + (now.tv_nsec - start.tv_nsec) / 1'000'000L;
    const int left = waited >= patience_ms ? 0 : static_cast<int>(patience_ms - waited);
    // Room for one atomic write of a pipe, or the descriptor never waits.
    pollfd out{fd, POLLOUT, 0};
    const int ready = ::poll(&out, 1, left);
    if (ready < 0 && errno == EINTR) continue;
    if (ready != 1 || (out.revents & POLLOUT) == 0) break;
    const std::size_t chunk = std::min<std::size_t>(count - done, PIPE_BUF);
    const ssize_t n = ::write(fd, p + done, chunk);
    // A terminal may say it has room and then take less than asked.
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::size_t write_stoppable(int fd, const void* data, std::size_t count) {
  const auto* p = static_cast<const char*>(data);
  std::size_t done = 0;
  if (!Signals::stop_pending())
    done = write_until(fd, p, count, &Signals::stop_pending, Signals::wake_fd());
  if (done < count && Signals::stop_pending())
    done += write_without_waiting(fd, p + done, count - done,
                                  Signals::patience_left_ms(kStopPatienceMs));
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

bool is_terminal(int fd) {
  return ::isatty(fd) == 1;
}

bool same_file(int a, int b) {
  struct stat sa {};
  struct stat sb {};
  if (::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool same_terminal(int a, int b) {
  struct stat sa {};
  struct stat sb {};
  if (!is_terminal(a) || !is_terminal(b) || ::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0)
    return false;
  return S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode) && sa.st_rdev == sb.st_rdev;
}

void write_error_line(std::string_view line) {
  std::string text(line);
  text += '\n';
  write_all(STDERR_FILENO, text.data(), text.size());
}

}  // namespace platform
