// The extraction on the real program: the bytes a redirected run writes, what a
// terminal shows, and what the output file holds.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "e2e/expected.h"
#include "e2e/pty_harness.h"
#include "support/files.h"

namespace e2e {
namespace {

using kit::read_file;
using kit::Tree;

// ---------------------------------------------------------------------------
// Redirected standard output: golden bytes.

struct StreamScenario {
  Tree before;  // made in the working directory first
  std::vector<std::string> args;
  std::string out;
  int status;
  Tree after;       // the whole directory afterwards
  std::string err;  // standard error, a pipe apart from standard output
};

struct StreamCase {
  const char* name;
  std::function<StreamScenario()> make;
};

void PrintTo(const StreamCase& c, std::ostream* os) {
  *os << c.name;
}

// The names take 20 columns, so the third progress text ends exactly in column
// 80 and only the number after it starts a new line.
StreamScenario sample_listing() {
  const std::string listing = source_file("examples/listing.txt");
  const std::string extract = source_file("examples/listing.expected");
  Stream out;
  out.banner().item("LISTING.TXT").item("FIRST.TXT");
  out.progress(1, count_lines(listing)).line("");
  return {{{"listing.txt", listing}},
          {"listing.txt", "first.txt"},
          out.bytes(),
          0,
          {{"listing.txt", listing}, {"first.txt", extract}},
          ""};
}

// No line is read, so no progress shows; only the final line end.
StreamScenario empty_input() {
  Stream out;
  out.banner().item("EMPTY.TXT").item("OUT.TXT").line("");
  return {{{"empty.txt", ""}},
          {"empty.txt", "out.txt"},
          out.bytes(),
          0,
          {{"empty.txt", ""}, {"out.txt", ""}},
          ""};
}

// The trap's line follows the input name on the same stream line, and the
// report's own first line end leaves a blank line. The output is never opened.
StreamScenario missing_input() {
  Stream out;
  out.banner().item("MISSING.TXT");
  out.item("File ").item("MISSING.TXT").line(" not found.");
  out.report("File not found", kSiteOpenInput);
  return {{},
          {"missing.txt", "out.txt"},
          out.bytes(),
          53,
          {},
          "korvanel: File not found (error 53): 'missing.txt': No such file or directory\n"};
}

// The output is refused before it is touched, so the input keeps every byte.
StreamScenario same_file_twice() {
  const std::string input = entry_lines(1, 3);
  Stream out;
  out.banner().item("IN.TXT").item("IN.TXT");
  out.report("File already open", kSiteOpenOutput);
  return {{{"in.txt", input}}, {"in.txt", "in.txt"},
          out.bytes(),         55,
          {{"in.txt", input}}, "korvanel: File already open (error 55): 'in.txt'\n"};
}

// The line after three good ones is too long to read: one byte over the limit,
// or far over it. What was extracted stays, down to the pending key without its
// line end, and nothing is added to it.
StreamScenario overlong_line(std::size_t length) {
  const std::string good = entry_lines(1, 2) + "KEY-3 waits for text\r\n";
  const std::string input = good + std::string(length, 'x') + "\r\n" + entry_line(4);
  Stream out;
  out.banner().item("LONG.TXT").item("OUT.TXT").progress(1, 3);
  out.report("Illegal function call", kSiteReadLine);
  return {{{"long.txt", input}},
          {"long.txt", "out.txt"},
          out.bytes(),
          5,
          {{"long.txt", input}, {"out.txt", entry_lines(1, 2) + "KEY-3 waits for text"}},
          "korvanel: Illegal function call (error 5): 'long.txt'\n"};
}

// The longest line that can be read is a key line whose text runs on to its end.
StreamScenario longest_line() {
  const std::string longest = std::string(32766, 'x') + "\r\n";
  const std::string input = entry_lines(1, 2) + longest + entry_line(4);
  Stream out;
  out.banner().item("LONG.TXT").item("OUT.TXT").progress(1, 4).line("");
  return {{{"long.txt", input}},
          {"long.txt", "out.txt"},
          out.bytes(),
          0,
          {{"long.txt", input}, {"out.txt", input}},
          ""};
}

const StreamCase kStreamCases[] = {
    {"SampleListing", sample_listing},
    {"EmptyInput", empty_input},
    {"MissingInput", missing_input},
    {"SameFileTwice", same_file_twice},
    {"OverlongLine", [] { return overlong_line(40000); }},
    {"OneByteOverTheLimit", [] { return overlong_line(32767); }},
    {"LongestLine", longest_line},
};

class RedirectedRun : public ::testing::TestWithParam<StreamCase> {};

TEST_P(RedirectedRun, WritesExactBytesAndFiles) {
  const StreamScenario s = GetParam().make();
  TempDir dir;
  kit::make_files(dir.path(), s.before);
  StreamRun run;
  run.argv = {KORVANEL_BINARY};
  run.argv.insert(run.argv.end(), s.args.begin(), s.args.end());
  run.cwd = dir.path();
  const StreamResult result = run_redirected(run);

  EXPECT_EQ(result.out, s.out);
  EXPECT_EQ(result.err, s.err);
  EXPECT_EQ(result.status, s.status);
  EXPECT_EQ(kit::snapshot(dir.path()), s.after);
}

INSTANTIATE_TEST_SUITE_P(Extract, RedirectedRun, ::testing::ValuesIn(kStreamCases),
                         case_name<StreamCase>);

// ---------------------------------------------------------------------------
// A terminal emulator of 80 by 25 that starts empty with the cursor at the top.

struct TerminalScenario {
  std::string input;
  std::string extract;
  // Bound on what the terminal is sent in all; 0 for none.
  std::size_t max_raw_bytes = 0;
};

struct TerminalCase {
  const char* name;
  std::function<TerminalScenario()> make;
};

void PrintTo(const TerminalCase& c, std::ostream* os) {
  *os << c.name;
}

TerminalScenario sample_in_terminal() {
  return {source_file("examples/listing.txt"), source_file("examples/listing.expected")};
}

// Sending every progress update would take at least the progress text for each
// line; the terminal must get only a small part of that.
TerminalScenario many_lines() {
  constexpr int kLines = 200000;
  const std::string lines = entry_lines(1, kLines);
  return {lines, lines, kLines * progress_text(kLines).size() / 10};
}

const TerminalCase kTerminalCases[] = {
    {"SampleListing", sample_in_terminal},
    {"TwoHundredThousandLines", many_lines},
};

class TerminalExtract : public ::testing::TestWithParam<TerminalCase> {};

// Both names in the box in upper case, the final count below it, the cursor on
// the row after the count, and the extract in the file.
TEST_P(TerminalExtract, BoxFinalCountAndExtract) {
  const TerminalScenario s = GetParam().make();
  TempDir dir;
  kit::write_file(dir.path() + "/Listing.txt", s.input);
  TerminalRun run;
  run.argv = {KORVANEL_BINARY, "Listing.txt", "Extract.txt"};
  run.cwd = dir.path();
  const TerminalResult result = run_in_terminal(run);

  kit::Cells cells = boxed_screen();
  cells.put(kInputRow, kNameCol, "LISTING.TXT").put(kOutputRow, kNameCol, "EXTRACT.TXT");
  cells.put(kBelowBox, 1, progress_text(count_lines(s.input)));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.screen, cells.utf8_rows());
  EXPECT_EQ(result.scrollback, std::vector<std::string>{});
  EXPECT_EQ(result.cursor_row, kBelowBox + 1);
  EXPECT_EQ(result.cursor_col, 1);
  expect_handed_back(result);
  EXPECT_EQ(read_file(dir.path() + "/Extract.txt"), s.extract);
  if (s.max_raw_bytes != 0) {
    EXPECT_LT(result.raw.size(), s.max_raw_bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(Extract, TerminalExtract, ::testing::ValuesIn(kTerminalCases),
                         case_name<TerminalCase>);

}  // namespace
}  // namespace e2e
