// Loaded into the program under test with LD_PRELOAD: the kernel refuses to
// put bytes into a terminal's input (TIOCSTI), as it does under
// dev.tty.legacy_tiocsti = 0 or in a sandbox, whatever the setting says.
#include <asm/ioctls.h>
#include <dlfcn.h>

#include <cerrno>
#include <cstdarg>

namespace {

using IoctlCall = int (*)(int, unsigned long, ...);

}  // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) {
  static const auto real = reinterpret_cast<IoctlCall>(dlsym(RTLD_NEXT, "ioctl"));
  va_list args;
  va_start(args, request);
  void* argument = va_arg(args, void*);
  va_end(args);
  if (request == TIOCSTI) {
    errno = EIO;
    return -1;
  }
  return real(fd, request, argument);
}
