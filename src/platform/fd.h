// An owned file descriptor.
#pragma once

#include <unistd.h>

#include <string_view>
#include <utility>

namespace platform {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now; gives close's result (0 when nothing was open).
  int reset() {
    if (fd_ < 0) return 0;
    return ::close(std::exchange(fd_, -1));
  }

 private:
  int fd_ = -1;
};

// What a wait does while it goes on, for a layer that the waiter knows only
// by this table of calls (drawing the terminal again after a resize):
// `step` runs before every poll, and `fd` turns readable when it has work.
// A step that gives true ends the wait, as what was awaited came another way.
struct WhileWaiting {
  bool (*step)(void* user) = nullptr;
  void* user = nullptr;
  int fd = -1;
};

// What ended a wait.
enum class Waited {
  ready,    // the descriptor is ready, or has an error or a hang-up to tell
  stopped,  // the wake descriptor turned readable first
  timed_out,
  interrupted,  // a signal cut the wait short
  failed,
  step_ended,  // the while-waiting step said so
};

// The platform's one wait: until `fd` is ready for `events`, `wake_fd` turns
// readable, a signal comes or `timeout_ms` has passed (-1: never), with the
// work of `while_waiting` done meanwhile. A descriptor of -1 is left out.
// Safe in a signal handler when `while_waiting` is.
Waited wait_for(int fd, short events, int timeout_ms, int wake_fd = -1,
                WhileWaiting while_waiting = {});

// Writes `count` bytes, retrying short writes and EINTR until `give_up` says
// to stop; a descriptor that would block is waited for together with
// `wake_fd`. Gives how many bytes went.
std::size_t write_until(int fd, const void* data, std::size_t count, bool (*give_up)() = nullptr,
                        int wake_fd = -1);

// The same, false unless every byte went.
inline bool write_all(int fd, const void* data, std::size_t count, bool (*give_up)() = nullptr,
                      int wake_fd = -1) {
  return write_until(fd, data, count, give_up, wake_fd) == count;
}

// Writes what `fd` takes of `count` bytes, waiting for room at most
// `patience_ms` in all; gives how many went. Safe in a signal handler.
std::size_t write_without_waiting(int fd, const void* data, std::size_t count, int patience_ms = 0);

// How long output may still wait for its reader once a stop has arrived,
// counted from the stop: a reader that is there takes what is left, one that
// has stopped reading cannot hold off the end.
inline constexpr int kStopPatienceMs = 250;

// Writes for a run that a stop may end: a descriptor that cannot take the bytes
// is waited for in poll together with the stop's wake descriptor, and after a
// stop only until the stop's bound has passed. Gives how many bytes went.
std::size_t write_stoppable(int fd, const void* data, std::size_t count);

bool is_terminal(int fd);

// Whether two descriptors are the same open file (same device and inode).
bool same_file(int a, int b);

// Whether two descriptors are both terminals and the same terminal device.
bool same_terminal(int a, int b);

// One line on standard error; a failure is ignored.
void write_error_line(std::string_view line);

// Standard input, output and error are open from here on (on /dev/null where
// they were closed), so that no file the program opens can take their place.
void ensure_standard_descriptors();

}  // namespace platform
