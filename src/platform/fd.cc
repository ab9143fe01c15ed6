#include "platform/fd.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <string>

#include "platform/signals.h"

namespace platform {

namespace {

std::int64_t monotonic_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

}  // namespace

Waited wait_for(int fd, short events, int timeout_ms, int wake_fd, WhileWaiting while_waiting) {
  const std::int64_t deadline = timeout_ms >= 0 ? monotonic_ms() + timeout_ms : 0;
  for (;;) {
    if (while_waiting.step != nullptr && while_waiting.step(while_waiting.user))
      return Waited::step_ended;
    const int left = timeout_ms < 0
                         ? -1
                         : static_cast<int>(std::max<std::int64_t>(0, deadline - monotonic_ms()));
    // Only the descriptors there are, so that the wait shows what it waits for.
    pollfd fds[3];
    nfds_t count = 0;
    const auto watch = [&](int watched, short asked) -> const pollfd* {
      if (watched < 0) return nullptr;
      fds[count] = {watched, asked, 0};
      return &fds[count++];
    };
    const pollfd* own = watch(fd, events);
    const pollfd* wake = watch(wake_fd, POLLIN);
    watch(while_waiting.fd, POLLIN);
    const int ready = ::poll(fds, count, left);
    if (ready < 0) return errno == EINTR ? Waited::interrupted : Waited::failed;
    // The descriptor first: what is ready is still used after a stop.
    if (own != nullptr && own->revents != 0) return Waited::ready;
    if (wake != nullptr && wake->revents != 0) return Waited::stopped;
    if (ready == 0) return Waited::timed_out;
    // Only the step's descriptor: its work is done before the next poll.
  }
}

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
      const Waited waited = wait_for(fd, POLLOUT, -1, wake_fd);
      if (waited == Waited::failed || stopping()) break;
      if (waited != Waited::ready) continue;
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
