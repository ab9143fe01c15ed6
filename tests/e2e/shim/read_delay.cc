// Loaded into the program under test with LD_PRELOAD: every read of a terminal
// starts only KORVANEL_TEST_READ_DELAY_MS milliseconds after it was asked for,
// as when the program is descheduled between the poll that said its input is
// ready and the read. A Ctrl-C in that time empties the input under the read.
#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

using ReadCall = ssize_t (*)(int, void*, size_t);

long delay_ms() {
  const char* value = std::getenv("KORVANEL_TEST_READ_DELAY_MS");
  return value == nullptr ? 0 : std::strtol(value, nullptr, 10);
}

}  // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t count) {
  static const auto real = reinterpret_cast<ReadCall>(dlsym(RTLD_NEXT, "read"));
  static const long delay = delay_ms();
  if (delay > 0 && isatty(fd) == 1) {
    const int saved_errno = errno;
    // The whole time, signals or not: the read comes after it.
    timespec left{delay / 1000, delay % 1000 * 1'000'000};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
    errno = saved_errno;
  }
  return real(fd, buffer, count);
}
