// Program entry: puts the Linux platform under the run-time and runs the utility.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "app/utility.h"
#include "platform/console.h"
#include "platform/fd.h"
#include "platform/posix_filesystem.h"
#include "platform/signals.h"
#include "platform/terminal.h"
#include "rt/files.h"
#include "rt/runtime.h"
#include "rt/screen.h"

namespace {

// The terminal that standard output shows, opened for reading the cursor
// report as well as for drawing.
int open_output_terminal() {
  if (const char* name = ttyname(STDOUT_FILENO)) {
    const int fd = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) return fd;
  }
  return fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
}

constexpr int kCursorReportTimeoutMs = 300;

}  // namespace

int main(int argc, char** argv) {
  platform::ensure_standard_descriptors();
  platform::Signals signals;
  const bool console = platform::is_terminal(STDOUT_FILENO);

  std::optional<platform::TerminalSession> session;
  std::optional<platform::TerminalRenderer> renderer;
  rt::ScreenSetup setup;  // stream mode: a fixed 80 by 25 display, cursor on the last row
  if (console) {
    session.emplace(open_output_terminal());
    setup = session->query(kCursorReportTimeoutMs);
    renderer.emplace(*session, setup.width, setup.height);
  }

  platform::StdoutSink sink;
  platform::PosixFileSystem fs(platform::Signals::wake_fd());
  rt::Errors errors;
  rt::Screen screen(setup, errors, renderer ? &*renderer : nullptr, &sink);
  const bool prompt = console && platform::is_terminal(STDIN_FILENO);
  platform::TtyKeyboard keyboard(session ? &session->typeahead : nullptr);
  rt::Runtime runtime(errors, screen, &keyboard, &signals, prompt);
  rt::Files files(errors, screen, fs, &signals);
  runtime.register_end_step([&files] { files.close_all(); });
  app::Utility utility(runtime, files);
  const std::vector<std::string> arguments = app::program_arguments(argc, argv);

  try {
    return runtime.run([&] { utility.entry(arguments); });
  } catch (const std::exception& failure) {
    if (renderer) renderer->emergency_restore();
    std::fprintf(stderr, "korvanel: internal failure: %s\n", failure.what());
    return 70;
  }
}
