// Ctrl-Z in a real shell, under tmux and on the emulator: a stopped run gives
// the terminal back to the shell, and a resumed one takes it again, keeps
// every line the shell showed and carries on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "e2e/expected.h"
#include "e2e/pty_harness.h"
#include "support/files.h"

namespace e2e {
namespace {

// The output of a shell command.
std::string output_of(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  std::array<char, 4096> chunk;
  std::size_t n;
  while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) out.append(chunk.data(), n);
  ::pclose(pipe);
  return out;
}

// A tmux server of the test's own, with one 80x25 window running a plain shell.
class Tmux {
 public:
  // A socket of each server's own: a server that the last case killed may
  // still be on its way out, and a new session must never reach it.
  Tmux() : socket_("korvanel-test-" + std::to_string(::getpid()) + "-" + std::to_string(next())) {
    ok_ = std::system((tmux() +
                       " -f /dev/null new-session -d -x 80 -y 25 "
                       "'env -i PATH=/usr/bin:/bin TERM=xterm-256color LC_ALL=C.UTF-8 PS1=\"$ \" "
                       "bash --norc --noprofile --noediting'")
                          .c_str()) == 0;
  }
  ~Tmux() { std::system((tmux() + " kill-server 2>/dev/null").c_str()); }
  bool ok() const { return ok_; }

  void type(const std::string& keys, bool enter = true) {
    std::system((tmux() + " send-keys -l -- '" + keys + "'").c_str());
    if (enter) std::system((tmux() + " send-keys Enter").c_str());
  }
  void key(const std::string& name) { std::system((tmux() + " send-keys " + name).c_str()); }
  std::string screen() { return output_of(tmux() + " capture-pane -p"); }
  // The screen with every line of the scrollback before it.
  std::string history() { return output_of(tmux() + " capture-pane -p -S -"); }
  void resize(int cols, int rows) {
    std::system(
        (tmux() + " resize-window -x " + std::to_string(cols) + " -y " + std::to_string(rows))
            .c_str());
  }
  // A value that tmux keeps for the pane, such as its tty or whether the
  // cursor is visible.
  std::string pane(const std::string& format) {
    std::string value = output_of(tmux() + " display-message -p '" + format + "'");
    while (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
  }
  // Waits until the pane shows `text` (capture-pane drops trailing blanks);
  // false after a few seconds.
  bool wait_for(const std::string& text) {
    for (int i = 0; i < 200; ++i) {
      if (screen().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }

 private:
  static int next() {
    static int servers = 0;
    return ++servers;
  }
  std::string tmux() const { return "tmux -L " + socket_; }
  std::string socket_;
  bool ok_ = false;
};

// The lines of a capture, in order.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

// tmux rewraps long rows when the window narrows. After each narrowing the
// screen shows the box once, cut to the window, and no piece of an older,
// wider box; the shell's lines stay, once and in order, on the screen or in
// the scrollback, and no other row of an old box reaches the scrollback. On a
// screen that is not full tmux itself moves to its scrollback as many rows as
// the rewrap added beyond the rows above the box: there the old box's top rule
// goes, out of the program's reach.
TEST(JobControl, NarrowingARewrappingTerminalLeavesNoPieceOnTheScreen) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  struct Case {
    const char* before;  // the shell's command line before the run
    int shell_lines;
    std::vector<int> widths;
    int tops;  // box top rules in the scrollback and on the screen at the end
  };
  const Case cases[] = {
      // A full screen: the box starts at the bottom, below the shell's lines.
      {"", 30, {70, 60}, 1},
      // After a clear, a few lines above the box, then wide again.
      {"clear && ", 5, {60, 80}, 2},
  };
  // The top rule as a window of `cols` columns shows it.
  const auto top_of = [](int cols) {
    std::string rule = "\u250C";
    for (int i = 2; i <= std::min(cols, 78); ++i) rule += "\u2500";
    if (cols >= 79) rule += "\u2510";
    return rule;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.before) + std::to_string(c.shell_lines) + " shell lines");
    TempDir dir;
    const std::string fifo = dir.path() + "/feed";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int feed = ::open(fifo.c_str(), O_RDWR);
    ASSERT_GE(feed, 0);
    Tmux tmux;
    ASSERT_TRUE(tmux.ok());
    ASSERT_TRUE(tmux.wait_for("$"));
    tmux.type("cd " + dir.path() + " && " + c.before + "for i in $(seq " +
              std::to_string(c.shell_lines) + "); do echo shell-line-$i; done && " +
              KORVANEL_BINARY " feed out.txt");
    ASSERT_TRUE(tmux.wait_for("Output file : OUT.TXT"));
    int fed = 0;
    const auto feed_one = [&] {
      ++fed;
      const std::string line = "KEY" + std::to_string(fed) + std::string(28, ' ') + "text\r\n";
      ASSERT_EQ(::write(feed, line.data(), line.size()), static_cast<ssize_t>(line.size()));
      ASSERT_TRUE(tmux.wait_for("lines processed =  " + std::to_string(fed))) << tmux.screen();
    };
    for (const int cols : c.widths) {
      feed_one();
      tmux.resize(cols, 25);
      // Drawn again: the top row cut to the new width, once, and nothing else.
      const std::string top = top_of(cols);
      bool drawn = false;
      for (int i = 0; i < 200 && !drawn; ++i) {
        const std::vector<std::string> lines = lines_of(tmux.screen());
        drawn = std::count(lines.begin(), lines.end(), top) == 1 &&
                std::count_if(lines.begin(), lines.end(), [](const std::string& row) {
                  return row.rfind("\u250C", 0) == 0;
                }) == 1;
        if (!drawn) std::this_thread::sleep_for(std::chrono::milliseconds(25));
      }
      ASSERT_TRUE(drawn) << cols << " columns:\n" << tmux.screen();
    }
    feed_one();
    for (const std::string& line : lines_of(tmux.screen())) {
      // What a 79-column row leaves when it is rewrapped to fewer columns.
      if (line.find("***************\u2502") != std::string::npos) {
        EXPECT_EQ(line.rfind("\u2502", 0), 0U) << line;
      }
      EXPECT_NE(line.rfind("\u2500", 0), 0U) << line;
    }
    std::vector<std::string> shell;
    int tops = 0;
    int versions = 0;
    int counts = 0;
    for (const std::string& line : lines_of(tmux.history())) {
      if (line.rfind("shell-line-", 0) == 0) shell.push_back(line);
      if (line.rfind("\u250C", 0) == 0) ++tops;
      if (line.find("Version 1.02") != std::string::npos) ++versions;
      if (line.find("lines processed") != std::string::npos) ++counts;
    }
    EXPECT_EQ(tops, c.tops) << tmux.history();
    EXPECT_EQ(versions, 1) << tmux.history();
    EXPECT_EQ(counts, 1) << tmux.history();
    std::vector<std::string> printed;
    for (int i = 1; i <= c.shell_lines; ++i) printed.push_back("shell-line-" + std::to_string(i));
    EXPECT_EQ(shell, printed);
    tmux.key("C-c");
    ::close(feed);
  }
}

// Echo and line input of a terminal, as stty shows them from outside.
std::string modes_of(const std::string& tty) {
  const std::string all = output_of("stty -a -F " + tty);
  std::string modes;
  for (const char* flag : {" -echo ", " echo ", " -icanon ", " icanon "}) {
    if ((" " + all + " ").find(flag) != std::string::npos) modes += flag;
  }
  return modes;
}

TEST(JobControl, CtrlZHandsTheTerminalBackAndResumeTakesItAgain) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  const std::string fifo = dir.path() + "/feed";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Held open for writing, so that the input never ends while the test runs.
  const int feed = ::open(fifo.c_str(), O_RDWR);
  ASSERT_GE(feed, 0);
  const std::string first = std::string("FIRST") + std::string(26, ' ') + "one\r\n";
  const std::string second = std::string("SECOND") + std::string(25, ' ') + "two\r\n";

  Tmux tmux;
  ASSERT_TRUE(tmux.ok());
  ASSERT_TRUE(tmux.wait_for("$"));
  tmux.type("cd " + dir.path() + " && clear && " KORVANEL_BINARY " feed out.txt");
  ASSERT_TRUE(tmux.wait_for("Output file : OUT.TXT"));
  ASSERT_EQ(::write(feed, first.data(), first.size()), static_cast<ssize_t>(first.size()));
  ASSERT_TRUE(tmux.wait_for("lines processed =  1")) << tmux.screen();
  const std::string tty = tmux.pane("#{pane_tty}");
  EXPECT_EQ(modes_of(tty), " -echo  -icanon ") << "taken while running";
  EXPECT_EQ(tmux.pane("#{cursor_flag} #{wrap_flag}"), "0 0");

  tmux.key("C-z");
  ASSERT_TRUE(tmux.wait_for("Stopped")) << tmux.screen();
  // Cursor and autowrap are the program's to give back; the shell leaves them.
  EXPECT_EQ(tmux.pane("#{cursor_flag} #{wrap_flag}"), "1 1") << "handed back while stopped";
  EXPECT_EQ(modes_of(tty), " echo  icanon ");

  tmux.type("fg");
  ASSERT_EQ(::write(feed, second.data(), second.size()), static_cast<ssize_t>(second.size()));
  ASSERT_TRUE(tmux.wait_for("lines processed =  2")) << tmux.screen();
  EXPECT_EQ(modes_of(tty), " -echo  -icanon ") << "taken again on resume";

  EXPECT_EQ(tmux.pane("#{cursor_flag} #{wrap_flag}"), "0 0");

  tmux.key("C-c");
  tmux.type("echo status=$?");
  ASSERT_TRUE(tmux.wait_for("status=130")) << tmux.screen();
  EXPECT_EQ(modes_of(tty), " echo  icanon ");
  EXPECT_EQ(tmux.pane("#{cursor_flag} #{wrap_flag}"), "1 1");
  ::close(feed);

  EXPECT_EQ(kit::read_file(dir.path() + "/out.txt"), first + second);
}

// Whether a row ends with `text`. What is typed at the shell is echoed by the
// terminal as it arrives, which may be just before the shell's prompt, so a
// command line is looked for without the prompt.
bool ends_with(const std::string& row, const std::string& text) {
  return row.size() >= text.size() && row.compare(row.size() - text.size(), text.size(), text) == 0;
}

// Where a row ending with `line` stands in `lines` from `from` on;
// lines.size() when nowhere.
std::size_t find_line(const std::vector<std::string>& lines, const std::string& line,
                      std::size_t from = 0) {
  for (std::size_t i = from; i < lines.size(); ++i)
    if (ends_with(lines[i], line)) return i;
  return lines.size();
}

// From a shell: lines before the command, the command, Ctrl-Z, a line typed
// while the program is stopped, fg, the end, a line after it. Nothing the
// shell showed is erased: every line is in the scrollback or on the screen,
// in order, and the screen ends with the box, the final count and the shell.
TEST(JobControl, ResumeKeepsEveryLineOfTheShellInOrder) {
  ShellRun shell(25, 80, 1, 1);
  TerminalRun& run = shell.run;
  // The arithmetic shows only in what the commands print, not in the command lines.
  Action end_input = typing("while-5", "", milliseconds(300));
  end_input.then = [&shell] {
    kit::write_all(shell.feed(), entry_line(2));
    shell.end_feed();
  };
  run.actions = {
      typing("$ ", "echo earlier-$((0+1)); echo earlier-$((1+1))\r"),
      typing("earlier-2", "./korvanel feed out.txt\r"),
      typing(progress_text(1), "\x1a", milliseconds(100)),
      typing("Stopped", "echo while-$((2+3))\r"),
      typing("while-5", "fg\r"),
      end_input,
      typing(progress_text(2), "echo after-$((3+4))\r", milliseconds(300)),
      typing("after-7", "exit\r"),
  };
  const TerminalResult result = run_in_terminal(run);
  for (const FiredAction& action : result.actions) ASSERT_TRUE(action.fired);

  const std::vector<std::string> lines = all_lines(result);
  const std::vector<std::string> box = named_box("FEED", "OUT.TXT");
  std::size_t at = 0;
  for (const std::string& line :
       {std::string("earlier-1"), std::string("earlier-2"), std::string("./korvanel feed out.txt"),
        box[0], std::string("[1]+  Stopped                 ./korvanel feed out.txt"),
        std::string("echo while-$((2+3))"), std::string("while-5"), std::string("fg"),
        std::string("./korvanel feed out.txt")}) {
    const std::size_t found = find_line(lines, line, at);
    ASSERT_LT(found, lines.size()) << "missing or out of order: " << line;
    at = found + 1;
  }
  // Then the box again, whole, the final count right below it and the shell
  // on rows of its own after the end.
  const std::size_t top = find_line(lines, box[0], at);
  ASSERT_LT(top, lines.size());
  for (std::size_t i = 0; i < box.size(); ++i) EXPECT_EQ(lines[top + i], box[i]);
  EXPECT_EQ(lines[top + 7], "");
  EXPECT_EQ(lines[top + 8] + " ", progress_text(2));
  EXPECT_TRUE(ends_with(lines[top + 9], "echo after-$((3+4))")) << lines[top + 9];
  EXPECT_EQ(lines[top + 10], "after-7");
  EXPECT_GE(top + 8, lines.size() - result.screen.size()) << "the final count is on the screen";
  EXPECT_EQ(kit::read_file(shell.dir().path() + "/out.txt"), entry_lines(1, 2));
}

// Typed until the shell has gone: the first may still reach the program.
Action exit_shell(milliseconds delay = milliseconds(300)) {
  Action exit = typing("", "exit\r", delay);
  exit.repeat = milliseconds(300);
  return exit;
}

// After fg on a screen that is not full, and after a clear while stopped,
// the box comes again right below the shell's last line, which stays on the
// screen: no row of the shell scrolls away and no empty rows come between.
TEST(JobControl, ResumeDrawsRightBelowTheShellsLastLine) {
  for (const bool clear : {false, true}) {
    ShellRun shell(25, 80, 1, 1);
    const std::string typed = clear ? "clear" : "echo while-$((2+3))";
    const std::string shown = clear ? "$ " : "while-5";
    Action resume = typing(shown, "fg\r", milliseconds(200));
    // A line for the resumed run: its count shows once the box is drawn again.
    resume.then = [&shell] { kit::write_all(shell.feed(), entry_line(2)); };
    shell.run.actions = {
        typing("$ ", "./korvanel feed out.txt\r"),
        typing(progress_text(1), "\x1a", milliseconds(100)),
        typing("Stopped", typed + "\r"),
        resume,
        typing(progress_text(2), ""),
        typing("", "\x03"),
        exit_shell(),
    };
    const TerminalResult result = run_in_terminal(shell.run);
    ASSERT_TRUE(result.actions[4].fired);
    std::vector<std::string> screen = result.actions[4].screen;
    for (std::string& row : screen)
      while (!row.empty() && row.back() == ' ') row.pop_back();
    const std::vector<std::string> box = named_box("FEED", "OUT.TXT");
    // The shell's echo of the job is the last line before the box.
    const std::size_t fg = find_line(screen, "fg");
    const std::size_t job = find_line(screen, "./korvanel feed out.txt", fg + 1);
    ASSERT_LT(job, screen.size()) << "clear " << clear;
    ASSERT_LT(job + 1 + box.size(), screen.size());
    for (std::size_t i = 0; i < box.size(); ++i)
      EXPECT_EQ(screen[job + 1 + i], box[i]) << "clear " << clear << " box row " << i;
    if (clear) {
      EXPECT_EQ(fg, 0u) << "after the clear: the fg line, the job's line, the box";
      EXPECT_EQ(job, 1u);
    } else {
      EXPECT_EQ(result.actions[4].screen.size(), 25u);
      EXPECT_EQ(find_line(screen, "while-5"), job - 2) << "the shell's lines stay on the screen";
      EXPECT_TRUE(result.scrollback.empty() ||
                  find_line(result.scrollback, "while-5") == result.scrollback.size());
    }
  }
}

// The shell's notice of the stopped job, which starts with its own line end.
constexpr char kStoppedNotice[] = "\r\n[1]+  Stopped";
// Cursor and autowrap back on: the end of what Ctrl-Z hands back.
constexpr char kModesOn[] = "\x1b[?25h\x1b[?7h";

// Where the cursor stands when Ctrl-Z comes, and whether the run has set scroll
// margins (it does once it scrolls above the last row, which it keeps).
struct SuspendCase {
  const char* name;
  int rows;
  int cols;
  int start_row;     // where the shell's prompt stands
  int fed;           // entry lines waiting; -1: the input is missing, so the exit prompt waits
  std::string idle;  // shown once the program waits
  std::string sent;  // every byte from Ctrl-Z to the shell's notice
};

void PrintTo(const SuspendCase& c, std::ostream* os) {
  *os << c.name;
}

// The terminal's output processing turns each LF into CR LF, so that the
// program's CR LF is read from the terminal as CR CR LF.
const SuspendCase kSuspendCases[] = {
    // Below the box, waiting for the first line.
    {"ColumnOne", 25, 80, 1, 0, "OUT.TXT", std::string("\x1b[10;1H") + kModesOn},
    {"ColumnOneWithMargins", 25, 80, 25, 0, "OUT.TXT", std::string("\x1b[r\x1b[24;1H") + kModesOn},
    // After the first count.
    {"MidRow", 25, 80, 1, 1, progress_text(1), std::string("\x1b[10;22H\r\r\n") + kModesOn},
    {"MidRowWithMargins", 25, 80, 25, 1, progress_text(1),
     std::string("\x1b[r\x1b[24;22H\r\r\n") + kModesOn},
    // The exit prompt's 31 characters on 30 columns leave one on the next row.
    {"ColumnTwo", 50, 30, 1, -1, "Hit any key", std::string("\x1b[32;2H\r\r\n") + kModesOn},
    // Margins the run has set are reset, even once a scroll of the whole
    // screen (the report's, at the last row) has taken them off.
    {"ColumnTwoAtTheLastRow", 50, 30, 50, -1, "Hit any key",
     std::string("\x1b[r\x1b[50;2H\r\r\n") + kModesOn},
    {"ExitPromptAtTheLastRow", 25, 80, 25, -1, kPrompt,
     std::string("\x1b[r\x1b[25;32H\r\r\n") + kModesOn},
};

class Suspend : public ::testing::TestWithParam<SuspendCase> {};

// What Ctrl-Z sends before the shell takes over, read from the terminal: the
// margins reset if the run set any, the cursor where the program left it, a
// line end only when that is not column 1, and the cursor and autowrap back.
// Nothing more.
TEST_P(Suspend, HandsBackTheCursorOnALineOfItsOwn) {
  const SuspendCase& c = GetParam();
  ShellRun shell(c.rows, c.cols, c.start_row, std::max(c.fed, 0));
  const std::string input = c.fed < 0 ? "missing.txt" : "feed";
  // Ctrl-C only once the program has the terminal again: the shell, still
  // reading, would take it, and throw away the "fg" it had not read yet.
  Action interrupt = typing("", "\x03");
  interrupt.when_job_in_foreground = true;
  shell.run.actions = {
      typing("$ ", "./korvanel " + input + " out.txt\r"),
      typing(c.idle, "\x1a", milliseconds(200)),
      typing("Stopped", "fg\r"),
      interrupt,
      exit_shell(),
  };
  const TerminalResult result = run_in_terminal(shell.run);
  ASSERT_EQ(result.actions.size(), 5u);
  for (std::size_t i = 0; i + 1 < result.actions.size(); ++i)
    ASSERT_TRUE(result.actions[i].fired) << "action " << i;

  const std::size_t from = result.actions[1].raw_size;
  const std::size_t notice = result.raw.find(kStoppedNotice, from);
  ASSERT_NE(notice, std::string::npos);
  EXPECT_EQ(result.raw.substr(from, notice - from), c.sent);
}

INSTANTIATE_TEST_SUITE_P(JobControl, Suspend, ::testing::ValuesIn(kSuspendCases),
                         case_name<SuspendCase>);

// Started on the last row the run scrolls above it with margins; stopped, it
// takes them off, so that the shell's lines scroll the whole screen from the
// last row up.
TEST(JobControl, StopAtTheLastRowLeavesTheWholeScreenToTheShell) {
  ShellRun shell(25, 80, 25, 1);
  shell.run.actions = {
      typing("$ ", "./korvanel feed out.txt\r"),
      typing(progress_text(1), "\x1a", milliseconds(200)),
      typing("Stopped", "echo one; echo two\r", milliseconds(100)),
      typing("two", "fg\r", milliseconds(100)),
      typing("", "\x03", milliseconds(500)),
      exit_shell(),
  };
  const TerminalResult result = run_in_terminal(shell.run);
  ASSERT_EQ(result.actions.size(), 6u);
  ASSERT_TRUE(result.actions[3].fired);

  std::vector<std::string> bottom(result.actions[3].screen.end() - 7,
                                  result.actions[3].screen.end());
  for (std::string& row : bottom)
    while (!row.empty() && row.back() == ' ') row.pop_back();
  std::vector<std::string> expected = {
      progress_text(1).substr(0, progress_text(1).size() - 1),
      "",
      "[1]+  Stopped                 ./korvanel feed out.txt",
      "$ echo one; echo two",
      "one",
      "two",
      "$",
  };
  // The terminal may echo the typed command before the shell's prompt comes.
  if (bottom[3] == "echo one; echo two") {
    expected[3] = "echo one; echo two";
    expected[4] = "$ one";
  }
  EXPECT_EQ(bottom, expected);
}

// Stopped and resumed while it waits for input, the program meets an error
// afterwards: its prompt still waits, with echo and line input off, and one
// key ends the run with the error's status.
TEST(JobControl, ExitPromptAfterAResumeTakesAKey) {
  ShellRun shell(25, 80, 1, 1);
  const int feed = shell.feed();
  Action long_line = typing("", "", milliseconds(500));
  // Longer than a line may be: the read reports it.
  long_line.then = [feed] { kit::write_all(feed, std::string(40000, 'x')); };
  Action key = typing(kPrompt, "k", milliseconds(600));  // past the prompt's pause
  shell.run.actions = {
      typing("$ ", "PROMPT_COMMAND='echo ended=$?'\r"),
      typing("ended=0", "./korvanel feed out.txt\r"),
      typing(progress_text(1), "\x1a", milliseconds(200)),
      typing("ended=148", "fg\r"),
      long_line,
      key,
      typing("ended=5", ""),
      exit_shell(milliseconds(0)),
  };
  shell.run.timeout = milliseconds(8000);
  const TerminalResult result = run_in_terminal(shell.run);
  ASSERT_EQ(result.actions.size(), 8u);
  for (std::size_t i = 0; i + 1 < result.actions.size(); ++i)
    ASSERT_TRUE(result.actions[i].fired) << "action " << i;

  const FiredAction& at_key = result.actions[5];
  EXPECT_EQ(at_key.modes.c_lflag & (ECHO | ICANON), 0u) << "taken again on resume";
  // The run ended only after the key.
  EXPECT_EQ(result.raw.find("ended=5"), result.raw.find("ended=5", at_key.raw_size));
  EXPECT_EQ(kit::read_file(shell.dir().path() + "/out.txt"), entry_lines(1, 1));
}

}  // namespace
}  // namespace e2e
