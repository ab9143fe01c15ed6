// The program among the other commands of an interactive shell: a loop that
// one Ctrl-C stops, runs that overlap on one terminal, a run started in the
// background, and keys typed ahead that reach the shell afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "e2e/expected.h"
#include "e2e/pty_harness.h"
#include "support/files.h"

namespace e2e {
namespace {

using kit::read_file;

// Typed until the shell has gone: the first may still reach the program.
Action exit_shell() {
  Action exit = typing("", "exit\r", milliseconds(300));
  exit.repeat = milliseconds(300);
  return exit;
}

// Every action but the last (the shell's exit) fired.
void expect_fired(const TerminalResult& result, std::size_t count) {
  ASSERT_EQ(result.actions.size(), count);
  for (std::size_t i = 0; i + 1 < count; ++i)
    ASSERT_TRUE(result.actions[i].fired) << "action " << i;
}

// The modes that `stty -g` wrote to "before" and "after" in the shell's
// folder are the same: the runs between left the terminal as they found it.
void expect_modes_kept(const ShellRun& shell) {
  const auto before = read_file(shell.dir().path() + "/before");
  ASSERT_TRUE(before.has_value());
  EXPECT_EQ(read_file(shell.dir().path() + "/after"), before);
}

// Neither a cursor query nor a drawing mode in what reached the terminal.
void expect_terminal_left_alone(const std::string& raw) {
  EXPECT_EQ(raw.find("\x1b[6n"), std::string::npos) << "no cursor query";
  EXPECT_EQ(raw.find("\x1b[?25l"), std::string::npos) << "no drawing modes";
}

// Once `jobs` says the run goes on, its input gets the second entry and ends.
Action second_line_once_running(ShellRun& shell) {
  Action end_input = typing("Running", "", milliseconds(100));
  end_input.then = [&shell] {
    kit::write_all(shell.feed(), entry_line(2));
    shell.end_feed();
  };
  return end_input;
}

// The batch loop of the manual: one Ctrl-C during the first run ends the
// loop, so no later run starts and no later output file is made.
TEST(Shell, OneCtrlCStopsALoop) {
  ShellRun shell(25, 80, 1, 1);
  shell.run.actions = {
      typing("$ ", "PROMPT_COMMAND='echo ended=$?'\r"),
      typing("ended=0", "for f in a b c; do ./korvanel feed out-$f.txt; done\r"),
      typing(progress_text(1), "\x03", milliseconds(100)),
      typing("ended=130", ""),
      exit_shell(),
  };
  shell.run.timeout = milliseconds(8000);
  const TerminalResult result = run_in_terminal(shell.run);
  expect_fired(result, 5);
  EXPECT_EQ(read_file(shell.dir().path() + "/out-a.txt"), entry_lines(1, 1));
  EXPECT_FALSE(read_file(shell.dir().path() + "/out-b.txt").has_value());
  EXPECT_FALSE(read_file(shell.dir().path() + "/out-c.txt").has_value());
}

// Runs that overlap on one terminal, each started once the one before it has
// taken the terminal (it opens its input only then) and each ended in the
// order given: each finds the modes another has set, and afterwards the
// terminal has the modes the user had, whatever the order.
class Overlap : public ::testing::TestWithParam<std::string> {};

TEST_P(Overlap, RunsLeaveTheTerminalAsTheUserHadIt) {
  const std::string& order = GetParam();
  ShellRun shell(25, 80, 1, 0);
  // In a subshell, without job control, the runs are in the foreground group.
  // Each one's FIFO is opened for writing once it reads it, and closed by
  // none of the later runs.
  std::string script = "stty -g >before; mkfifo f1 f2 f3; (";
  std::string closed;
  for (int n = 1; n <= 3; ++n) {
    const std::string k = std::to_string(n);
    script += " ./korvanel f" + k + " o" + k + ".txt" + closed + " & p" + k + "=$!; exec " +
              std::to_string(n + 2) + ">f" + k + ";";
    closed += " " + std::to_string(n + 2) + ">&-";
  }
  for (char n : order)
    script += std::string(" exec ") + static_cast<char>(n + 2) + ">&-; wait $p" + n + ";";
  script += " ); stty -g >after; echo compared-$((1+1))\r";
  shell.run.actions = {typing("$ ", script), typing("compared-2", ""), exit_shell()};
  shell.run.timeout = milliseconds(8000);
  const TerminalResult result = run_in_terminal(shell.run);
  expect_fired(result, 3);
  expect_modes_kept(shell);
  for (int n = 1; n <= 3; ++n)
    EXPECT_EQ(read_file(shell.dir().path() + "/o" + std::to_string(n) + ".txt"), "");
}

INSTANTIATE_TEST_SUITE_P(Shell, Overlap, ::testing::Values("123", "321", "213"),
                         [](const ::testing::TestParamInfo<std::string>& param) {
                           return "EndingInTheOrder" + param.param;
                         });

// Started with & the run never touches the terminal's modes and never asks it
// anything: it is not stopped, runs to its end with the status of a normal
// end, and leaves the modes as the shell had them.
TEST(Shell, ABackgroundRunGoesOnToItsEnd) {
  ShellRun shell(25, 80, 1, 1);
  shell.run.actions = {
      typing("$ ", "stty -g >before; ./korvanel feed out.txt &\r"),
      typing("Output file : OUT.TXT", "jobs\r", milliseconds(100)),
      second_line_once_running(shell),
      typing("", "wait %1; echo status=$((0+$?)); stty -g >after\r"),
      typing("status=0", ""),
      exit_shell(),
  };
  shell.run.timeout = milliseconds(8000);
  const TerminalResult result = run_in_terminal(shell.run);
  expect_fired(result, 6);
  const FiredAction& running = result.actions[2];
  EXPECT_NE(running.modes.c_lflag & ECHO, 0u);
  EXPECT_NE(running.modes.c_lflag & ICANON, 0u);
  expect_terminal_left_alone(result.raw);
  EXPECT_EQ(read_file(shell.dir().path() + "/out.txt"), entry_lines(1, 2));
  expect_modes_kept(shell);
}

// Stopped with Ctrl-Z and sent on with bg, the run is in the background as
// one started there: it is not stopped again by taking the terminal back,
// runs to its end with the status of a normal end, and from the resume on
// neither asks the terminal anything nor draws, so the shell's modes stay.
TEST(Shell, ARunSentOnWithBgGoesOnToItsEnd) {
  ShellRun shell(25, 80, 1, 1);
  shell.run.actions = {
      typing("$ ", "stty -g >before; ./korvanel feed out.txt\r"),
      typing(progress_text(1), "\x1a", milliseconds(200)),
      typing("Stopped", "bg\r"),
      typing("out.txt &", "jobs\r", milliseconds(200)),
      second_line_once_running(shell),
      typing("", "wait %1; echo status=$((0+$?)); stty -g >after\r"),
      typing("status=0", ""),
      exit_shell(),
  };
  shell.run.timeout = milliseconds(8000);
  const TerminalResult result = run_in_terminal(shell.run);
  expect_fired(result, 8);
  const std::string after_bg = result.raw.substr(result.actions[3].raw_size);
  expect_terminal_left_alone(after_bg);
  EXPECT_EQ(read_file(shell.dir().path() + "/out.txt"), entry_lines(1, 2));
  expect_modes_kept(shell);
}

// Sent on with bg from the exit prompt, the run reads no key from the
// background: it ends at once with the error's status.
TEST(Shell, ARunSentOnWithBgFromThePromptEndsAtOnce) {
  ShellRun shell(25, 80, 1, 0);
  shell.run.actions = {
      typing("$ ", "stty -g >before; ./korvanel missing.txt out.txt\r"),
      typing(kPrompt, "\x1a", milliseconds(300)),
      typing("Stopped", "bg\r"),
      typing("out.txt &", "wait %1; echo status=$((0+$?)); stty -g >after\r"),
      typing("status=53", ""),
      exit_shell(),
  };
  shell.run.timeout = milliseconds(8000);
  const TerminalResult result = run_in_terminal(shell.run);
  expect_fired(result, 6);
  expect_modes_kept(shell);
}

// A terminal named as the output keeps its output processing off through a
// stop and a resume: it receives exactly the extract's bytes, CR LF as CR LF.
TEST(Shell, TerminalAsTheOutputTakesTheExactBytesAcrossCtrlZAndFg) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string device = ::ptsname(master);
  // Held open for the run: a terminal that nobody has open reads as ended.
  const int held = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  std::string received;
  std::thread reader([&] {
    char buffer[4096];
    for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;)
      received.append(buffer, static_cast<std::size_t>(n));
  });
  ShellRun shell(25, 80, 1, 1);
  Action end_input = typing("", "", milliseconds(200));
  end_input.when_job_in_foreground = true;
  end_input.then = [&shell] {
    kit::write_all(shell.feed(), entry_line(2));
    shell.end_feed();
  };
  shell.run.actions = {
      typing("$ ", "./korvanel feed " + device + "\r"),
      typing(progress_text(1), "\x1a", milliseconds(200)),
      typing("Stopped", "fg\r"),
      end_input,
      typing(progress_text(2), "echo status=$((0+$?))\r", milliseconds(300)),
      typing("status=0", ""),
      exit_shell(),
  };
  shell.run.timeout = milliseconds(8000);
  const TerminalResult result = run_in_terminal(shell.run);
  termios after{};
  EXPECT_EQ(::tcgetattr(held, &after), 0);
  ::close(held);
  reader.join();
  ::close(master);
  expect_fired(result, 7);
  EXPECT_EQ(received, entry_lines(1, 2));
  EXPECT_NE(after.c_oflag & OPOST, 0u) << "handed back as it was";
}

// Keys typed where they cannot be put back into the terminal's input
// (TIOCSTI refused): before the start, on a line not yet ended, or during a
// run whose terminal never answers the cursor query. The program leaves them
// in the input, and the shell reads them after it.
struct TypeaheadCase {
  const char* name;
  bool answers;       // the terminal answers the cursor query
  std::string ahead;  // typed at the prompt right after the command
  std::string while_running;
  std::string shown;  // what the keys make the shell show
};

void PrintTo(const TypeaheadCase& c, std::ostream* os) {
  *os << c.name;
}

const TypeaheadCase kTypeahead[] = {
    {"BeforeTheStart", true, "echo typed-$((1+1))", "\r", "typed-2"},
    {"DuringARunWithoutAnAnswer", false, "", "echo typed-$((2+2))\r", "typed-4"},
};

class Typeahead : public ::testing::TestWithParam<TypeaheadCase> {};

TEST_P(Typeahead, KeysReachTheShellWithoutBeingPutBack) {
  const TypeaheadCase& c = GetParam();
  ShellRun shell(25, 80, 1, 1);
  // Into the program alone: the shell is built another way.
  const std::string command =
      std::string("LD_PRELOAD=") + KORVANEL_NO_TIOCSTI_SHIM + " ./korvanel feed out.txt\r";
  shell.run.answer_cursor_report = c.answers;
  Action end_input = typing("", "", milliseconds(100));
  end_input.then = [&shell] {
    kit::write_all(shell.feed(), entry_line(2));
    shell.end_feed();
  };
  shell.run.actions = {
      typing("$ ", command + c.ahead),
      typing(progress_text(1), c.while_running, milliseconds(100)),
      end_input,
      typing(c.shown, ""),
      exit_shell(),
  };
  shell.run.timeout = milliseconds(8000);
  const TerminalResult result = run_in_terminal(shell.run);
  expect_fired(result, 5);
  EXPECT_EQ(read_file(shell.dir().path() + "/out.txt"), entry_lines(1, 2));
}

INSTANTIATE_TEST_SUITE_P(Shell, Typeahead, ::testing::ValuesIn(kTypeahead),
                         case_name<TypeaheadCase>);

}  // namespace
}  // namespace e2e
