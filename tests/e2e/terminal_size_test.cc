// The real program on terminals of another size: one of 40 columns, and
// terminals whose window size changes while the program draws.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <utility>

#include "e2e/expected.h"
#include "e2e/pty_harness.h"
#include "support/cells.h"
#include "support/files.h"

namespace e2e {
namespace {

using kit::Cells;

// A terminal of 40 columns that starts empty with the cursor at the top: each
// 79-character box line takes two rows, so the box fills rows 1-14, row 15 is
// its empty line, and the names land in rows 12 and 13 (four and three rows
// above row 16, where the cursor stands below the box).

constexpr int kNarrow = 40;
constexpr int kBelowNarrowBox = 16;

Cells narrow_boxed_screen() {
  Cells cells(25, kNarrow);
  const std::vector<std::string> box = banner_lines();
  for (int i = 0; i < 7; ++i) {
    const std::string& line = box[static_cast<std::size_t>(i)];
    cells.put(1 + 2 * i, 1, line.substr(0, kNarrow));
    cells.put(2 + 2 * i, 1, line.substr(kNarrow));
  }
  return cells;
}

// The report is written like a teletype: its 78 characters fill row 18 up to
// column 40 and go on at column 1 of row 19.
TEST(NarrowTerminal, ReportWrapsAfterTheLastColumn) {
  TempDir dir;
  TerminalRun run;
  run.argv = {KORVANEL_BINARY, "missing.txt", "out.txt"};
  run.cwd = dir.path();
  run.cols = kNarrow;
  run.stdin_is_terminal = false;  // no prompt
  const TerminalResult result = run_in_terminal(run);

  const std::string report = report_text("File not found", kSiteOpenInput);
  ASSERT_GT(report.size(), static_cast<std::size_t>(kNarrow));
  Cells cells = narrow_boxed_screen();
  cells.put(12, kNameCol, "MISSING.TXT");
  cells.put(kBelowNarrowBox, 1, "File MISSING.TXT not found.");
  cells.put(kBelowNarrowBox + 2, 1, report.substr(0, kNarrow));
  cells.put(kBelowNarrowBox + 3, 1, report.substr(kNarrow));
  EXPECT_EQ(result.status, 53);
  EXPECT_EQ(result.screen, cells.utf8_rows());
  EXPECT_EQ(result.scrollback, std::vector<std::string>{});
  EXPECT_EQ(result.cursor_row, kBelowNarrowBox + 4);
  EXPECT_EQ(result.cursor_col, 1);
  expect_handed_back(result);
}

class NarrowConsoleOutput : public ::testing::TestWithParam<const char*> {};

// The extract written to the console goes out like a teletype at the cursor,
// from row 16 on. Its tabs move to the next stop (9, 17, 25, 33, 41): one at a
// stop still moves on to the next, one near the margin ends the row, and one
// from a full row goes on in the next row. None fills more than its own stop.
// The progress line then covers the start of row 16.
TEST_P(NarrowConsoleOutput, TabsStopAtTheirStopsAndRowsWrapAtColumn40) {
  const std::string key = "KEY" + std::string(28, ' ');
  const std::string text = std::string("abcdefghi") + "ABCDEFGH\tx\ty0123456789\t" + "z" +
                           std::string(39, '=') + "\tend";
  TempDir dir;
  kit::write_file(dir.path() + "/in.txt", key + text + "\r\n");
  TerminalRun run;
  run.argv = {KORVANEL_BINARY, "in.txt", GetParam()};
  run.cwd = dir.path();
  run.cols = kNarrow;
  const TerminalResult result = run_in_terminal(run);

  Cells cells = narrow_boxed_screen();
  cells.put(12, kNameCol, "IN.TXT");
  cells.put(13, kNameCol, GetParam());
  cells.put(16, 1, key + "abcdefghi").put(16, 1, progress_text(1));
  cells.put(17, 1, "ABCDEFGH").put(17, 17, "x").put(17, 25, "y0123456789");
  cells.put(18, 1, "z" + std::string(39, '='));
  cells.put(19, 9, "end");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.screen, cells.utf8_rows());
  EXPECT_EQ(result.scrollback, std::vector<std::string>{});
  // The final line end follows the progress line.
  EXPECT_EQ(result.cursor_row, 17);
  EXPECT_EQ(result.cursor_col, 1);
  expect_handed_back(result);
}

INSTANTIATE_TEST_SUITE_P(Devices, NarrowConsoleOutput, ::testing::Values("CON", "CONS:"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                           return std::string(param.param[3] == 'S' ? "Cons" : "Con");
                         });

struct ResizeCase {
  const char* name;
  std::vector<std::pair<int, int>> sizes;  // rows, columns, one after the other
  bool at_prompt;                          // else while lines come in
  // While the program waits for its next line: the new size is shown before
  // that line comes.
  bool idle = false;
};

void PrintTo(const ResizeCase& c, std::ostream* os) {
  *os << c.name;
}

const ResizeCase kResizeCases[] = {
    {"GrowDuringRun", {{40, 100}}, false},
    {"ShrinkDuringRun", {{18, 60}}, false},
    {"ShrinkAndBackDuringRun", {{18, 60}, {25, 80}}, false},
    {"GrowShrinkBackDuringRun", {{40, 100}, {18, 60}, {25, 80}}, false},
    {"FewerRowsThanTheGridDuringRun", {{16, 80}}, false},
    {"ShrinkWhileWaitingForInput", {{18, 60}}, false, true},
    {"GrowWhileWaitingForInput", {{40, 100}}, false, true},
    {"GrowAtPrompt", {{40, 100}}, true},
    {"ShrinkAtPrompt", {{18, 60}}, true},
    {"ShrinkAndBackAtPrompt", {{18, 60}, {25, 80}}, true},
};

// Cut to `cols` columns, trailing blanks dropped: how a row shows.
std::string shown_in(std::string_view text, int cols) {
  std::string row(text.substr(0, static_cast<std::size_t>(cols)));
  while (!row.empty() && row.back() == ' ') row.pop_back();
  return row;
}

// A row that holds the shell's prompt and nothing else: the shell waits for
// its next command. The last line a command printed comes before that
// prompt, and keys typed on that line alone are echoed ahead of the prompt.
std::string lone_prompt(int cols) {
  return "$" + std::string(static_cast<std::size_t>(cols) - 1, ' ');
}

// The shell has printed its 12 lines, and its next prompt after them.
std::vector<Action> after_shell_lines(std::string command) {
  return {typing("$ ", "for i in $(seq 12); do echo shell-line-$i; done\r"),
          typing("shell-line-12", ""), typing(lone_prompt(80), std::move(command))};
}

class Resize : public ::testing::TestWithParam<ResizeCase> {};

// From a shell with lines above, the window changes size while the program
// runs or waits at the exit prompt. The grid is shown again whole, clipped to
// a narrower terminal, with no shell text on its rows, and the shell's next
// line after the end stands on a row of its own right below the last row.
TEST_P(Resize, DrawsTheGridAgainAndEndsOnARowOfItsOwn) {
  const ResizeCase& c = GetParam();
  ShellRun shell(25, 80, 1, 1);
  TerminalRun& run = shell.run;
  run.actions = after_shell_lines(c.at_prompt ? "./korvanel missing.txt out.txt\r"
                                              : "./korvanel feed out.txt\r");
  const int lines = static_cast<int>(c.sizes.size()) + 1;
  const int last_cols = c.sizes.back().second;
  for (std::size_t i = 0; i < c.sizes.size(); ++i) {
    const auto [rows, cols] = c.sizes[i];
    if (c.at_prompt) {
      run.actions.push_back(resizing(kPrompt, rows, cols, milliseconds(300)));
      continue;
    }
    // Each new size, then a line for the program to show with it.
    Action resize = resizing(progress_text(static_cast<int>(i) + 1), rows, cols, milliseconds(100));
    Action next_line = typing("", "", c.idle ? milliseconds(600) : milliseconds(0));
    next_line.then = [&shell, i] {
      kit::write_all(shell.feed(), entry_line(static_cast<int>(i) + 2));
    };
    if (!c.idle) {
      resize.then = next_line.then;
      run.actions.push_back(resize);
      continue;
    }
    run.actions.push_back(resize);
    run.actions.push_back(next_line);
  }
  if (c.at_prompt) {
    run.actions.push_back(typing(kPrompt, "q", milliseconds(300)));
    run.actions.push_back(typing(lone_prompt(last_cols), "echo after-$((3+4))\r"));
  } else {
    Action end_input = typing(progress_text(lines), "", milliseconds(100));
    end_input.then = [&shell] { shell.end_feed(); };
    run.actions.push_back(end_input);
    run.actions.push_back(typing(lone_prompt(last_cols), "echo after-$((3+4))\r"));
  }
  run.actions.push_back(typing("after-7", "exit\r"));
  const TerminalResult result = run_in_terminal(run);
  for (const FiredAction& action : result.actions) ASSERT_TRUE(action.fired);

  const int cols = last_cols;
  const std::vector<std::string> box =
      named_box(c.at_prompt ? "MISSING.TXT" : "FEED", c.at_prompt ? "" : "OUT.TXT", cols);
  std::vector<std::string> below = {""};
  if (c.at_prompt) {
    for (const std::string& row :
         {std::string("File MISSING.TXT not found."), std::string(),
          report_text("File not found", kSiteOpenInput), std::string(), std::string(kPrompt)})
      below.push_back(shown_in(row, cols));
  } else {
    below.push_back(shown_in(progress_text(lines), cols));
  }
  below.push_back("$ echo after-$((3+4))");
  below.push_back("after-7");

  const std::vector<std::string> all = all_lines(result);
  std::size_t top = all.size();
  for (std::size_t i = all.size(); i-- > 0;)
    if (all[i] == box[0]) {
      top = i;
      break;
    }
  ASSERT_LT(top, all.size()) << "no box";
  EXPECT_GE(top, all.size() - result.screen.size()) << "the box is on the screen";
  ASSERT_LE(top + box.size() + below.size(), all.size());
  for (std::size_t i = 0; i < box.size(); ++i) EXPECT_EQ(all[top + i], box[i]) << "box row " << i;
  for (std::size_t i = 0; i < below.size(); ++i)
    EXPECT_EQ(all[top + box.size() + i], below[i]) << "row " << i << " below the box";
  if (c.idle) {
    // Before the next line came, the screen already held the box whole for
    // the new size, with the count of the line before.
    const FiredAction& before_next = result.actions[4];
    EXPECT_GT(before_next.raw_size, result.actions[3].raw_size) << "nothing drawn while waiting";
    std::vector<std::string> shown = before_next.screen;
    for (std::string& row : shown)
      while (!row.empty() && row.back() == ' ') row.pop_back();
    const auto first = std::find(shown.begin(), shown.end(), box[0]);
    ASSERT_NE(first, shown.end()) << "no box before the next line";
    ASSERT_GE(static_cast<std::size_t>(shown.end() - first), box.size() + 2);
    for (std::size_t i = 0; i < box.size(); ++i)
      EXPECT_EQ(first[static_cast<std::ptrdiff_t>(i)], box[i])
          << "box row " << i << " while waiting";
    EXPECT_EQ(first[static_cast<std::ptrdiff_t>(box.size() + 1)], shown_in(progress_text(1), cols));
  }
  // Whatever stood above the box is the shell's, in its order.
  EXPECT_LT(std::find(all.begin(), all.end(), "shell-line-12") - all.begin(),
            static_cast<std::ptrdiff_t>(top));
}

INSTANTIATE_TEST_SUITE_P(Terminal, Resize, ::testing::ValuesIn(kResizeCases),
                         case_name<ResizeCase>);

// Size changes in a burst, as dragging a window's corner sends them, each
// given before the program can have drawn for the one before: every line the
// shell printed stays once and in order, and the drawing after the last
// change is whole.
TEST(Terminal, ResizeBurstKeepsEveryShellLine) {
  ShellRun shell(25, 80, 1, 1);
  TerminalRun& run = shell.run;
  run.actions = after_shell_lines("./korvanel feed out.txt\r");
  const std::pair<int, int> sizes[] = {{18, 60}, {30, 90}, {16, 50}, {24, 70}, {19, 64},
                                       {28, 76}, {17, 58}, {26, 84}, {20, 66}, {25, 80}};
  bool first = true;
  for (const auto& [rows, cols] : sizes) {
    run.actions.push_back(resizing(first ? progress_text(1) : "", rows, cols));
    first = false;
  }
  Action end_input = typing("", "", milliseconds(300));
  end_input.then = [&shell] {
    kit::write_all(shell.feed(), entry_line(2));
    shell.end_feed();
  };
  run.actions.push_back(end_input);
  run.actions.push_back(typing(lone_prompt(80), "echo after-$((3+4))\r"));
  run.actions.push_back(typing("after-7", "exit\r"));
  const TerminalResult result = run_in_terminal(run);
  for (const FiredAction& action : result.actions) ASSERT_TRUE(action.fired);

  const std::vector<std::string> all = all_lines(result);
  std::vector<std::string> shell_lines;
  for (const std::string& line : all)
    if (line.rfind("shell-line-", 0) == 0) shell_lines.push_back(line);
  std::vector<std::string> printed;
  for (int i = 1; i <= 12; ++i) printed.push_back("shell-line-" + std::to_string(i));
  EXPECT_EQ(shell_lines, printed);
  EXPECT_NE(std::find(all.begin(), all.end(), "$ ./korvanel feed out.txt"), all.end())
      << "the command line stays";
  const std::vector<std::string> box = named_box("FEED", "OUT.TXT");
  const auto top = std::find(all.rbegin(), all.rend(), box[0]);
  ASSERT_NE(top, all.rend()) << "no whole box at the end";
  std::size_t at = static_cast<std::size_t>(all.rend() - top) - 1;
  ASSERT_LE(at + box.size() + 2, all.size());
  for (std::size_t i = 0; i < box.size(); ++i) EXPECT_EQ(all[at + i], box[i]) << i;
  EXPECT_EQ(all[at + box.size() + 1], shown_in(progress_text(2), 80));
  EXPECT_LT(std::find(all.begin(), all.end(), "shell-line-12") - all.begin(),
            static_cast<std::ptrdiff_t>(at));
}

}  // namespace
}  // namespace e2e
