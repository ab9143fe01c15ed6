// Program entry: puts the Linux platform under the run-time and runs the utility.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "app/messages.h"
#include "app/program.h"
#include "platform/charset.h"
#include "platform/fd.h"
#include "platform/plain_terminal.h"
#include "platform/posix_filesystem.h"
#include "platform/signals.h"
#include "platform/stdout_sink.h"
#include "platform/terminal_io.h"
#include "platform/terminal_renderer.h"
#include "platform/terminal_session.h"
#include "platform/tty_keyboard.h"
#include "rt/files.h"
#include "rt/runtime.h"
#include "rt/screen.h"

namespace {

constexpr int kCursorReportTimeoutMs = 300;
// The exit status of a failure inside the program itself (no error number).
constexpr int kInternalFailureStatus = 70;

// --help and --version: plain text on standard output, whatever it is.
int write_information(const std::string& text) {
  if (platform::write_all(STDOUT_FILENO, text.data(), text.size())) return 0;
  const int error = errno;
  std::string line = "korvanel: write error";
  if (error != 0) line += std::string(": ") + std::strerror(error);
  platform::write_error_line(line);
  return 1;
}

// The run itself: every descriptor and terminal setting it took is given back
// when it returns. `stop_signal` is the stop that ended it, if one did.
int run(int argc, char** argv, platform::Signals& signals, int& stop_signal) {
  platform::ensure_standard_descriptors();
  // Only as the one argument: with two names they are file names like any other.
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) return write_information(app::help_text());
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0)
    return write_information(app::version_text());
  const bool console = platform::is_terminal(STDOUT_FILENO);

  std::optional<platform::TerminalSession> session;
  std::optional<platform::TerminalRenderer> renderer;
  std::optional<platform::PlainRenderer> plain;
  rt::ScreenSetup setup;  // stream mode: a fixed 80 by 25 display, cursor on the last row
  if (console) {
    session.emplace(platform::open_output_terminal());
    const platform::Charset charset = platform::locale_charset();
    // Nothing may be sent that such a terminal cannot show, not even the
    // cursor query; from the background nothing that needs an answer.
    if (platform::plain_terminal_wanted() || session->background()) {
      setup = session->size();
      plain.emplace(session->fd(), charset);
    } else {
      setup = session->start_cursor(kCursorReportTimeoutMs);
      renderer.emplace(*session, setup.width, setup.height, charset);
    }
  }
  rt::Display* display = renderer ? static_cast<rt::Display*>(&*renderer)
                         : plain  ? static_cast<rt::Display*>(&*plain)
                                  : nullptr;

  platform::StdoutSink sink;
  if (!console) sink.hand_over_on_suspend();
  // The waits for input draw the terminal again when it needs it.
  const platform::WhileWaiting redraw =
      renderer ? renderer->while_waiting() : platform::WhileWaiting{};
  platform::PosixFileSystem fs(platform::Signals::wake_fd(), redraw);
  rt::Errors errors;
  rt::Screen screen(setup, errors, display, &sink);
  // Only a key typed where the prompt shows can answer it, and a job in the
  // background would be stopped by a read of the terminal.
  const bool prompt =
      console && platform::same_terminal(STDIN_FILENO, STDOUT_FILENO) && !session->background();
  const auto take_keys_read = [](void* user) {
    return static_cast<platform::TerminalSession*>(user)->take_keys_read();
  };
  platform::TtyKeyboard keyboard(
      redraw, session ? platform::KeysRead{take_keys_read, &*session, platform::moved_to_background}
                      : platform::KeysRead{});
  rt::Runtime runtime(errors, screen, &keyboard, &signals, prompt);
  rt::Files files(errors, screen, fs, &signals);
  runtime.register_end_step([&files] { files.close_all(); });
  app::Program program(runtime, files);
  const app::CommandLine command = app::read_command_line(app::program_arguments(argc, argv));

  try {
    const rt::Outcome outcome = runtime.run([&] { program.entry(command); });
    // A script that sends standard output away still learns what went wrong;
    // where both are the same file the report is already there.
    if (!platform::same_file(STDOUT_FILENO, STDERR_FILENO)) {
      if (outcome.reported) {
        for (const std::string& line : app::diagnostic_lines(*outcome.reported, command.typed))
          platform::write_error_line(line);
      }
      for (const std::string& line : outcome.messages) platform::write_error_line(line);
    }
    stop_signal = outcome.stop_signal;
    return outcome.status;
  } catch (const std::exception& failure) {
    if (renderer) renderer->emergency_restore();
    std::fprintf(stderr, "korvanel: internal failure: %s\n", failure.what());
    return kInternalFailureStatus;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything touches a file or the terminal: a stop from here on ends
  // the run cleanly, and nothing is left half done before it can.
  platform::Signals signals;
  int stop_signal = 0;
  const int status = run(argc, argv, signals, stop_signal);
  if (stop_signal != 0) platform::end_by_signal(stop_signal);
  return status;
}
