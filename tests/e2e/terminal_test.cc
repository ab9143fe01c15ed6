// The real program on a terminal emulator: what the screen shows, where the
// cursor ends, and what the terminal is left with.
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

// Text that was on the terminal before the program started: every row full and
// different from its neighbours, so that a row moved or overwritten shows.
std::string old_text(int row, int cols) {
  std::string text = "#" + std::to_string(100 + row).substr(1) + " ";
  for (int col = static_cast<int>(text.size()) + 1; col <= cols; ++col)
    text += static_cast<char>('a' + (col + 3 * row) % 26);
  return text;
}

std::vector<std::string> old_screen(int rows, int cols, const std::vector<int>& filled) {
  std::vector<std::string> prefill(static_cast<std::size_t>(rows));
  for (int row : filled) prefill[static_cast<std::size_t>(row - 1)] = old_text(row, cols);
  return prefill;
}

std::vector<int> rows_from_to(int first, int last) {
  std::vector<int> rows;
  for (int row = first; row <= last; ++row) rows.push_back(row);
  return rows;
}

struct Expected {
  std::vector<std::string> screen;
  std::vector<std::string> scrollback;
  int cursor_row;
  int cursor_col;
};

struct LayoutCase {
  const char* name;
  int rows;
  int cols;
  std::vector<int> filled;  // rows with old text
  int cursor_row;
  int cursor_col;
  bool answer_cursor_report;
  std::function<Expected()> expected;
};

// Failure messages name the case instead of dumping its bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) {
  *os << c.name;
}

// From row 25 the start row is 24 with a scroll pending: 1 scroll before the
// first glyph and 1 after each of the 10 line ends (7 box lines, the empty line,
// 2 usage lines). So rows 1-11 go to the scrollback, the box ends up in rows
// 14-20 and the usage lines in 22-23; row 25 is outside the window and stays.
Expected last_row_start() {
  Cells cells(25, 80);
  for (int row = 1; row <= 13; ++row) cells.put(row, 1, old_text(row + 11, 80));
  const std::vector<std::string> box = banner_lines();
  for (int i = 0; i < 7; ++i) cells.put(14 + i, 1, box[static_cast<std::size_t>(i)]);
  cells.put(22, 1, kUsageLine1);
  cells.put(23, 1, kUsageLine2);
  cells.put(25, 1, old_text(25, 80));
  std::vector<std::string> scrollback;
  for (int row = 1; row <= 11; ++row) scrollback.push_back(old_text(row, 80));
  return {cells.utf8_rows(), scrollback, 24, 1};
}

// A 79-character line does not fit from column 5, so a line end comes first and
// the box takes rows 11-17. Nothing clears a row: column 80 of the box rows, the
// empty line's row 18 and the rest of the usage rows keep the old text.
Expected column_five_start() {
  Cells cells(25, 80);
  for (int row = 1; row <= 25; ++row) cells.put(row, 1, old_text(row, 80));
  const std::vector<std::string> box = banner_lines();
  for (int i = 0; i < 7; ++i) cells.put(11 + i, 1, box[static_cast<std::size_t>(i)]);
  cells.put(19, 1, kUsageLine1);
  cells.put(20, 1, kUsageLine2);
  return {cells.utf8_rows(), {}, 21, 1};
}

// 40 columns: each 79-character box line fills a row and goes on with its last
// 39 characters in the next. From row 9 that is rows 9-22, the empty line 23,
// the usage lines 24 and (after 1 scroll) 24 again, then 1 more scroll: all of
// it moved up by 2, old rows 1-2 in the scrollback, row 25 kept.
Expected narrow_terminal() {
  Cells cells(25, 40);
  for (int row = 1; row <= 6; ++row) cells.put(row, 1, old_text(row + 2, 40));
  const std::vector<std::string> box = banner_lines();
  for (int i = 0; i < 7; ++i) {
    const std::string& line = box[static_cast<std::size_t>(i)];
    cells.put(7 + 2 * i, 1, line.substr(0, 40));
    cells.put(8 + 2 * i, 1, line.substr(40));
  }
  cells.put(22, 1, kUsageLine1);
  cells.put(23, 1, kUsageLine2);
  cells.put(25, 1, old_text(25, 40));
  return {cells.utf8_rows(), {old_text(1, 40), old_text(2, 40)}, 24, 1};
}

const LayoutCase kLayoutCases[] = {
    {"StartOnLastRow", 25, 80, rows_from_to(1, 25), 25, 1, true, last_row_start},
    {"StartAtColumnFive", 25, 80, rows_from_to(1, 25), 10, 5, true, column_five_start},
    {"FortyColumns", 25, 40, {1, 2, 3, 4, 5, 6, 7, 8, 25}, 9, 1, true, narrow_terminal},
    // Without an answer the start is row 25, column 1, wherever the cursor is.
    {"NoCursorReport", 25, 80, rows_from_to(1, 25), 5, 10, false, last_row_start},
};

class BannerLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(BannerLayout, ScreenScrollbackAndHandBack) {
  const LayoutCase& c = GetParam();
  TerminalRun run;
  run.argv = {KORVANEL_BINARY};
  run.rows = c.rows;
  run.cols = c.cols;
  run.prefill = old_screen(c.rows, c.cols, c.filled);
  run.cursor_row = c.cursor_row;
  run.cursor_col = c.cursor_col;
  run.answer_cursor_report = c.answer_cursor_report;
  const TerminalResult result = run_in_terminal(run);
  RecordProperty("elapsed_ms", static_cast<int>(result.elapsed.count()));

  const Expected expected = c.expected();
  // The run is the start and the box: a terminal that never answers the
  // cursor query holds it up by the query's 300 ms at most, not for good.
  EXPECT_LT(result.elapsed, milliseconds(1500));
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.screen, expected.screen);
  EXPECT_EQ(result.scrollback, expected.scrollback);
  EXPECT_EQ(result.cursor_row, expected.cursor_row);
  EXPECT_EQ(result.cursor_col, expected.cursor_col);
  expect_handed_back(result);
}

INSTANTIATE_TEST_SUITE_P(Start, BannerLayout, ::testing::ValuesIn(kLayoutCases),
                         case_name<LayoutCase>);

// A partial line on the last row (`printf abcd` before the run) ends where it
// is: it moves up with the rest, the box starts on the row after it, and
// nothing of it is left below for the shell's next output to overwrite.
TEST(Start, PartialLineOnTheLastRowEndsBeforeTheBox) {
  TerminalRun run;
  run.argv = {KORVANEL_BINARY};
  run.prefill = old_screen(25, 80, rows_from_to(1, 24));
  run.prefill[24] = "abcd";
  run.cursor_row = 25;
  run.cursor_col = 5;
  const TerminalResult result = run_in_terminal(run);
  EXPECT_EQ(result.status, 2);
  // The line end moves everything up by one, then the start at the last row
  // scrolls once before the box and once after each of its 10 line ends.
  Cells cells(25, 80);
  for (int row = 1; row <= 12; ++row) cells.put(row, 1, old_text(row + 12, 80));
  cells.put(13, 1, "abcd");
  const std::vector<std::string> box = banner_lines();
  for (int i = 0; i < 7; ++i) cells.put(14 + i, 1, box[static_cast<std::size_t>(i)]);
  cells.put(22, 1, kUsageLine1);
  cells.put(23, 1, kUsageLine2);
  EXPECT_EQ(result.screen, cells.utf8_rows());
  std::vector<std::string> scrollback;
  for (int row = 1; row <= 12; ++row) scrollback.push_back(old_text(row, 80));
  EXPECT_EQ(result.scrollback, scrollback);
  EXPECT_EQ(result.cursor_row, 24);
  EXPECT_EQ(result.cursor_col, 1);
  expect_handed_back(result);
}

// In a locale that is not UTF-8 (the C locale's ASCII here) the box is drawn
// from the DEC graphics set: only 7-bit bytes go out, the screen shows the
// same lines, and the terminal is left in its usual set.
TEST(Start, AsciiLocaleDrawsTheBoxFromTheGraphicsSet) {
  TerminalRun run;
  run.argv = {KORVANEL_BINARY};
  run.env = {"LC_ALL=C"};
  const TerminalResult result = run_in_terminal(run);
  EXPECT_EQ(result.status, 2);
  for (const char byte : result.raw) ASSERT_LT(static_cast<unsigned char>(byte), 0x80);
  Cells cells(25, 80);
  const std::vector<std::string> box = banner_lines();
  for (int i = 0; i < 7; ++i) cells.put(1 + i, 1, box[static_cast<std::size_t>(i)]);
  cells.put(9, 1, kUsageLine1);
  cells.put(10, 1, kUsageLine2);
  EXPECT_EQ(result.screen, cells.utf8_rows());
  const std::size_t graphics = result.raw.rfind("\x1b(0");
  ASSERT_NE(graphics, std::string::npos);
  EXPECT_NE(result.raw.find("\x1b(B", graphics), std::string::npos);
  expect_handed_back(result);
}

struct UsageCase {
  const char* name;
  std::vector<std::string> args;
};

void PrintTo(const UsageCase& c, std::ostream* os) {
  *os << c.name;
}

const UsageCase kUsageCases[] = {
    {"NoNames", {}},
    {"InputOnly", {"in.txt"}},
    {"TwoSpacesLeaveOutputEmpty", {"in.txt", "", "out.txt"}},
    {"LeadingSpaceSkipped", {"", "out.txt"}},
};

class UsageLines : public ::testing::TestWithParam<UsageCase> {};

// A missing name gives the usage lines right below the box and opens nothing.
TEST_P(UsageLines, BelowTheBoxAndNoFileOpened) {
  TempDir dir;
  TerminalRun run;
  run.argv = {KORVANEL_BINARY};
  for (const std::string& arg : GetParam().args) run.argv.push_back(arg);
  run.cwd = dir.path();
  const TerminalResult result = run_in_terminal(run);

  Cells cells = boxed_screen();
  cells.put(9, 1, kUsageLine1);
  cells.put(10, 1, kUsageLine2);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.screen, cells.utf8_rows());
  EXPECT_EQ(result.cursor_row, 11);
  EXPECT_EQ(result.cursor_col, 1);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(CommandLine, UsageLines, ::testing::ValuesIn(kUsageCases),
                         case_name<UsageCase>);

// A missing input file on the terminal.
struct MissingCase {
  const char* name;
  bool stdin_is_terminal;
  std::vector<Action> actions;  // each waits for the one before
  int status;
  // Where the cursor ends, column 1; 0 where the wait is cut short, when the
  // cursor must only have left the prompt's text.
  int cursor_row;
  milliseconds timeout;
};

void PrintTo(const MissingCase& c, std::ostream* os) {
  *os << c.name;
}

// Once the prompt shows, or `delay` after that.
Action at_prompt(std::string keys, int signal = 0, milliseconds delay = milliseconds(0)) {
  Action action;
  action.when_shown = kPrompt;
  action.delay = delay;
  action.keys = std::move(keys);
  action.signal = signal;
  return action;
}

// Well after the prompt's pause of about 0.2 s, when it listens for a key.
Action after_pause(std::string keys, int signal = 0, milliseconds repeat = milliseconds(0)) {
  Action action;
  action.delay = milliseconds(600);
  action.keys = std::move(keys);
  action.signal = signal;
  action.repeat = repeat;
  return action;
}

// After the prompt showed, with the key typed again until the program ends.
Action key_after_prompt(std::string keys) {
  Action action = after_pause(std::move(keys), 0, milliseconds(300));
  action.when_shown = kPrompt;
  return action;
}

std::vector<MissingCase> missing_cases() {
  constexpr milliseconds kRun{5000};  // a run takes under a second
  return {
      // The prompt starts with a line end, which leaves row 12 empty, and ends
      // with one once the key has come.
      {"PromptWaitsForKey", true, {key_after_prompt("k")}, 53, 14, milliseconds(8000)},
      // A key typed during the pause is thrown away; only the later one ends the wait.
      {"KeyPress", true, {at_prompt("a"), after_pause("b", 0, milliseconds(300))}, 53, 14, kRun},
      // Halfway through the pause a key is still thrown away.
      {"KeyLateInPause",
       true,
       {at_prompt("a", 0, milliseconds(100)), after_pause("b", 0, milliseconds(300))},
       53,
       14,
       kRun},
      // Ctrl-C reaches the program as SIGINT: signals stay on.
      {"CtrlC", true, {at_prompt(""), after_pause("\x03")}, 128 + SIGINT, 0, kRun},
      {"Sigterm", true, {at_prompt(""), after_pause("", SIGTERM)}, 128 + SIGTERM, 0, kRun},
      // A stop that comes before the prompt listens must not wait for a key.
      {"SigintDuringPause", true, {at_prompt("", SIGINT)}, 128 + SIGINT, 0, kRun},
      // Without the terminal as input there is no prompt and nothing to wait for.
      {"NoPromptWithoutTerminalInput", false, {}, 53, 12, milliseconds(8000)},
  };
}

class MissingInputOnTerminal : public ::testing::TestWithParam<MissingCase> {};

// The trap's line below the box, an empty row, the report with the address of
// the opening that failed, and the prompt only when a key can answer it: it
// waits with echo and line input off, and everything is handed back however
// the wait ends. No file is touched.
TEST_P(MissingInputOnTerminal, TrapLineReportPromptAndHandBack) {
  const MissingCase& c = GetParam();
  TempDir dir;
  TerminalRun run;
  run.argv = {KORVANEL_BINARY, "missing.txt", "out.txt"};
  run.cwd = dir.path();
  run.stdin_is_terminal = c.stdin_is_terminal;
  run.actions = c.actions;
  run.timeout = c.timeout;
  const TerminalResult result = run_in_terminal(run);

  // Still running when each action came: the program waited for it.
  ASSERT_EQ(result.actions.size(), c.actions.size());
  for (const FiredAction& action : result.actions) {
    EXPECT_TRUE(action.fired);
    EXPECT_EQ(action.modes.c_lflag & (ECHO | ICANON), 0u);
  }
  EXPECT_EQ(result.status, c.status);

  // The input name (upper case) in the box; the output name is never shown.
  // The report and the prompt each begin with a line end, which leaves rows 10
  // and 12 empty.
  Cells cells = boxed_screen();
  cells.put(kInputRow, kNameCol, "MISSING.TXT");
  cells.put(kBelowBox, 1, "File MISSING.TXT not found.");
  cells.put(kBelowBox + 2, 1, report_text("File not found", kSiteOpenInput));
  if (c.stdin_is_terminal) cells.put(kBelowBox + 4, 1, kPrompt);
  EXPECT_EQ(result.screen, cells.utf8_rows());

  if (c.cursor_row != 0) {
    EXPECT_EQ(result.cursor_row, c.cursor_row);
    EXPECT_EQ(result.cursor_col, 1);
  } else {
    // Cut short: the cursor must at least not stand on the prompt's text.
    EXPECT_TRUE(result.cursor_row > 13 ||
                (result.cursor_row == 13 &&
                 result.cursor_col > static_cast<int>(std::string(kPrompt).size())))
        << result.cursor_row << "," << result.cursor_col;
  }
  expect_handed_back(result);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(End, MissingInputOnTerminal, ::testing::ValuesIn(missing_cases()),
                         case_name<MissingCase>);

// Standard input a terminal, but not the one that shows the program: nobody
// who sees the prompt could answer it there, so there is none.
TEST(End, NoPromptWhenInputIsAnotherTerminal) {
  TempDir dir;
  TerminalRun run;
  run.argv = {KORVANEL_BINARY, "missing.txt", "out.txt"};
  run.cwd = dir.path();
  run.stdin_another_terminal = true;
  run.timeout = milliseconds(5000);
  const TerminalResult result = run_in_terminal(run);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.status, 53);
  for (const std::string& row : result.screen) EXPECT_EQ(row.find(kPrompt), std::string::npos);
  expect_handed_back(result);
}

// The processor time used by the children this test has waited for.
milliseconds children_cpu_time() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  const auto ms = [](const timeval& t) { return t.tv_sec * 1000L + t.tv_usec / 1000L; };
  return milliseconds(ms(usage.ru_utime) + ms(usage.ru_stime));
}

// The wait for the key sleeps until something comes: a wait woken for
// nothing, again and again, would take a processor for as long as it stood.
TEST(ExitPrompt, WaitsWithoutUsingTheProcessor) {
  constexpr milliseconds kWait{1500};
  TempDir dir;
  TerminalRun run;
  run.argv = {KORVANEL_BINARY, "missing.txt", "out.txt"};
  run.cwd = dir.path();
  Action key = key_after_prompt("k");
  key.delay = kWait;
  run.actions = {key};
  const milliseconds before = children_cpu_time();
  const TerminalResult result = run_in_terminal(run);
  const milliseconds used = children_cpu_time() - before;

  ASSERT_EQ(result.actions.size(), 1u);
  EXPECT_TRUE(result.actions[0].fired);
  EXPECT_EQ(result.status, 53);
  // Far above what the run itself takes, far below a busy wait's share.
  EXPECT_LT(used, kWait / 4) << used.count() << " ms of processor time at the prompt";
}

// The screen after the keyboard device's end test was refused with `output`
// as the output: the report below the box, then the prompt.
Cells keyboard_refused_screen(const std::string& output) {
  // 84 characters: the last 4 go on in the next row.
  const std::string report = report_text("Illegal function call", kSiteEndTest);
  Cells cells = boxed_screen();
  cells.put(kInputRow, kNameCol, "KYBD:").put(kOutputRow, kNameCol, output);
  cells.put(kBelowBox + 1, 1, report.substr(0, 80)).put(kBelowBox + 2, 1, report.substr(80));
  cells.put(kBelowBox + 4, 1, kPrompt);
  return cells;
}

// The keyboard device opens as the input, but its end test is refused: the
// report names that call, below the box, then the prompt waits for a key.
TEST(KeyboardDevice, AsInputReportsIllegalFunctionCallAtTheEndTest) {
  TempDir dir;
  TerminalRun run;
  run.argv = {KORVANEL_BINARY, "KYBD:", "out.txt"};
  run.cwd = dir.path();
  run.actions = {key_after_prompt("k")};
  run.timeout = milliseconds(8000);
  const TerminalResult result = run_in_terminal(run);

  EXPECT_EQ(result.status, 5);
  EXPECT_EQ(result.screen, keyboard_refused_screen("OUT.TXT").utf8_rows());
  EXPECT_EQ(result.cursor_row, kBelowBox + 5);
  EXPECT_EQ(result.cursor_col, 1);
  expect_handed_back(result);
  EXPECT_EQ(kit::read_file(dir.path() + "/out.txt"), "");
}

// The line typed last before Ctrl-C, read from the keyboard through the
// terminal, is complete at its CR: it is extracted before any other key comes,
// and the stop keeps it in the output.
TEST(KeyboardDevice, LastLineTypedBeforeCtrlCIsKept) {
  for (const char* input : {"CON", "/dev/tty"}) {
    SCOPED_TRACE(input);
    TempDir dir;
    TerminalRun run;
    run.argv = {KORVANEL_BINARY, input, "out.txt"};
    run.cwd = dir.path();
    std::string line = entry_line(1);
    line.pop_back();  // the Enter key sends CR alone
    run.actions = {typing("OUT.TXT", line), typing(progress_text(1), "\x03")};
    run.timeout = milliseconds(8000);
    const TerminalResult result = run_in_terminal(run);

    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, 128 + SIGINT);
    EXPECT_EQ(kit::read_file(dir.path() + "/out.txt"), entry_line(1));
    expect_handed_back(result);
  }
}

// A backspace byte in a name is a glyph like any other: the box shows it in
// its own cell, and the rest of the name and the frame stay where they are.
TEST(NameInTheBox, BackspaceByteShowsAsItsGlyph) {
  TempDir dir;
  const std::string name = "a\bb.txt";
  kit::write_file(dir.path() + "/" + name, entry_lines(1, 2));
  TerminalRun run;
  run.argv = {KORVANEL_BINARY, name, "out.txt"};
  run.cwd = dir.path();
  run.stdin_is_terminal = false;
  const TerminalResult result = run_in_terminal(run);

  Cells cells = boxed_screen();
  cells.put(kInputRow, kNameCol, U"A\u25D8B.TXT").put(kOutputRow, kNameCol, "OUT.TXT");
  cells.put(kBelowBox, 1, progress_text(2));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.screen, cells.utf8_rows());
  EXPECT_EQ(result.cursor_row, kBelowBox + 1);
  EXPECT_EQ(result.cursor_col, 1);
  EXPECT_EQ(kit::read_file(dir.path() + "/out.txt"), entry_lines(1, 2));
}

class KeyboardToScreen : public ::testing::TestWithParam<const char*> {};

// An output that is the screen itself holds no descriptor of its own: closing
// it after the error leaves standard input open, so the prompt still waits.
TEST_P(KeyboardToScreen, PromptStillWaitsForItsKey) {
  TempDir dir;
  TerminalRun run;
  run.argv = {KORVANEL_BINARY, "KYBD:", GetParam()};
  run.cwd = dir.path();
  run.actions = {key_after_prompt("k")};
  run.timeout = milliseconds(8000);
  const TerminalResult result = run_in_terminal(run);

  ASSERT_EQ(result.actions.size(), 1u);
  EXPECT_TRUE(result.actions[0].fired) << "the prompt did not wait for its key";
  EXPECT_EQ(result.status, 5);
  EXPECT_EQ(result.screen, keyboard_refused_screen(GetParam()).utf8_rows());
  EXPECT_EQ(result.cursor_row, kBelowBox + 5);
  EXPECT_EQ(result.cursor_col, 1);
  expect_handed_back(result);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Devices, KeyboardToScreen, ::testing::Values("CON", "SCRN:", "CONS:"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                           const std::string name = param.param;
                           return name == "CON" ? "Con" : name == "SCRN:" ? "Scrn" : "Cons";
                         });

}  // namespace
}  // namespace e2e
