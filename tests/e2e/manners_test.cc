// The conventions of a Linux tool: --help and --version, the diagnostic line on
// standard error, and plain lines for a terminal that cannot move its cursor.
#include <gtest/gtest.h>
#include <unistd.h>

#include "e2e/expected.h"
#include "e2e/pty_harness.h"
#include "support/files.h"

namespace e2e {
namespace {

const std::string kHelp =
    "Usage: korvanel INPUTFILE OUTPUTFILE\n"
    "  or:  korvanel --help | --version\n"
    "Reads the column-formatted listing INPUTFILE, whose lines end with CR, and\n"
    "writes to OUTPUTFILE, for every entry, its key (columns 1 to 31 of the key\n"
    "line) and the first text from column 32 on, each line ended by CR LF.\n"
    "\n"
    "Exit status: 0 when done; 2 when a file name is missing; the error number\n"
    "after an error report (53 file not found, 64 bad file name, 61 disk full,\n"
    "...); 128+N when stopped by signal N; 70 after an internal failure.\n"
    "\n"
    "See korvanel(1) for the details and, to report a fault, REPORTING BUGS there.\n";

const std::string kVersion =
    "korvanel 1.02\n"
    "Copyright (c) the KORVANEL developers.\n"
    "Released under the MIT licence: you may use, copy, change and share it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

struct ArgsCase {
  const char* name;
  std::vector<std::string> args;
  bool stderr_to_stdout;
  int status;
  std::string err;
  std::string out_starts;  // standard output begins with this
  bool whole = false;      // and holds nothing else
};

void PrintTo(const ArgsCase& c, std::ostream* os) {
  *os << c.name;
}

class Arguments : public ::testing::TestWithParam<ArgsCase> {};

TEST_P(Arguments, StatusAndStandardError) {
  const ArgsCase& c = GetParam();
  TempDir dir;
  kit::write_file(dir.path() + "/in.txt", "KEY-1                          text\r\n");
  StreamRun run;
  run.argv = {KORVANEL_BINARY};
  run.argv.insert(run.argv.end(), c.args.begin(), c.args.end());
  run.cwd = dir.path();
  run.stderr_to_stdout = c.stderr_to_stdout;
  const StreamResult result = run_redirected(run);
  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(result.err, c.err);
  EXPECT_EQ(result.out.substr(0, c.out_starts.size()), c.out_starts);
  if (c.whole) {
    EXPECT_EQ(result.out, c.out_starts);
  }
  // Nothing meant for standard error ever reaches standard output.
  EXPECT_EQ(result.out.find("korvanel:"), std::string::npos) << result.out;
}

const ArgsCase kArgsCases[] = {
    // Plain text and nothing else: no box, no screen.
    {"Help", {"--help"}, false, 0, "", kHelp, true},
    {"Version", {"--version"}, false, 0, "", kVersion, true},
    {"NoNames",
     {},
     false,
     2,
     "korvanel: two file names are needed; see 'korvanel --help'\n",
     banner_bytes() + kUsageLine1 + "\r\n" + kUsageLine2 + "\r\n"},
    {"OneName",
     {"in.txt"},
     false,
     2,
     "korvanel: two file names are needed; see 'korvanel --help'\n",
     banner_bytes() + kUsageLine1 + "\r\n" + kUsageLine2 + "\r\n"},
    {"HelpAsInputName",
     {"--help", "out.txt"},
     false,
     53,
     "korvanel: File not found (error 53): '--help': No such file or directory\n",
     banner_bytes()},
    {"VersionAsOutputName",
     {"in.txt", "--version"},
     false,
     0,
     "korvanel: note: '--version' was created as '--versio.n' (new file names are cut to 8.3)\n",
     banner_bytes()},
    {"MissingInput",
     {"missing.txt", "out.txt"},
     false,
     53,
     "korvanel: File not found (error 53): 'missing.txt': No such file or directory\n",
     banner_bytes()},
    {"OutputInMissingDirectory",
     {"in.txt", "nodir/out.txt"},
     false,
     76,
     "korvanel: Path not found (error 76): 'nodir/out.txt': No such file or directory\n",
     banner_bytes()},
    {"BadName",
     {"in.txt", "a.b.c"},
     false,
     64,
     "korvanel: Bad file name (error 64): 'a.b.c': a second dot in one name part; to write it, "
     "create it first (: > a.b.c) or write to an 8.3 name and rename it\n",
     banner_bytes()},
    // The same open file: the report is already there, nothing is added.
    {"MissingInputSameFile", {"missing.txt", "out.txt"}, true, 53, "", banner_bytes()},
    {"NoNamesSameFile", {}, true, 2, "", banner_bytes()},
    {"CutNameSameFile", {"in.txt", "extract.json"}, true, 0, "", banner_bytes()},
};

INSTANTIATE_TEST_SUITE_P(Manners, Arguments, ::testing::ValuesIn(kArgsCases), case_name<ArgsCase>);

// A standard descriptor that whoever started the program closed is not left
// for the next file the program opens: the terminal taken as standard input
// would wait at the exit prompt, and --version would write nowhere.
TEST(ClosedStandardDescriptor, IsNeverTakenByAnotherFile) {
  TempDir dir;
  TerminalRun on_terminal;
  on_terminal.argv = {KORVANEL_BINARY, "missing.txt", "out.txt"};
  on_terminal.cwd = dir.path();
  on_terminal.in_child = [] { ::close(STDIN_FILENO); };
  const TerminalResult shown = run_in_terminal(on_terminal);
  EXPECT_FALSE(shown.timed_out);
  EXPECT_EQ(shown.status, 53);

  StreamRun information;
  information.argv = {KORVANEL_BINARY, "--version"};
  information.in_child = [] { ::close(STDOUT_FILENO); };
  const StreamResult result = run_redirected(information);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
}

// Rows as a terminal shows them, trailing blanks gone, trailing empty rows gone.
std::vector<std::string> trimmed(std::vector<std::string> rows) {
  for (std::string& row : rows) row.erase(row.find_last_not_of(' ') + 1);
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  return rows;
}

// The bytes split at LF, each line's CR (from the terminal's output processing)
// gone; a last piece without a line end counts as a line.
std::vector<std::string> lines_of(const std::string& raw) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < raw.size()) {
    std::size_t end = raw.find('\n', start);
    if (end == std::string::npos) end = raw.size();
    std::string line = raw.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    EXPECT_EQ(line.find('\r'), std::string::npos) << "a line written over: " << line;
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// No escape, no cursor query, no bell: nothing below 32 but CR and LF.
void expect_plain(const std::string& raw) {
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const auto byte = static_cast<unsigned char>(raw[i]);
    if (byte < 32 && byte != '\r' && byte != '\n') {
      ADD_FAILURE() << "byte " << int(byte) << " at " << i << " in " << raw;
      return;
    }
  }
}

// A dumb terminal gets the lines that a real one ends up showing, each once.
TEST(DumbTerminal, PlainLinesOfTheFinalScreen) {
  TempDir dir;
  kit::write_file(dir.path() + "/listing.txt", source_file("examples/listing.txt"));
  TerminalRun run;
  run.argv = {KORVANEL_BINARY, "listing.txt", "out.txt"};
  run.cwd = dir.path();
  const TerminalResult real = run_in_terminal(run);
  run.term = "dumb";
  const TerminalResult dumb = run_in_terminal(run);

  ASSERT_EQ(real.status, 0);
  EXPECT_EQ(dumb.status, 0);
  expect_plain(dumb.raw);
  EXPECT_EQ(lines_of(dumb.raw), trimmed(real.screen));
  EXPECT_EQ(trimmed(dumb.screen), trimmed(real.screen));
  EXPECT_TRUE(dumb.echo());
  EXPECT_TRUE(dumb.canonical());
}

// The exit prompt is on the terminal before the program waits for its key, and
// the key is not echoed.
TEST(DumbTerminal, ShowsThePromptBeforeTheWait) {
  TempDir dir;
  TerminalRun run;
  run.argv = {KORVANEL_BINARY, "missing.txt", "out.txt"};
  run.cwd = dir.path();
  run.term = "dumb";
  run.actions = {{kPrompt, milliseconds(400), "q"}};
  const TerminalResult result = run_in_terminal(run);

  EXPECT_EQ(result.status, 53);
  ASSERT_EQ(result.actions.size(), 1u);
  EXPECT_TRUE(result.actions[0].fired);
  EXPECT_EQ(result.actions[0].modes.c_lflag & ECHO, 0u);
  expect_plain(result.raw);
  const std::vector<std::string> lines = lines_of(result.raw);
  const std::vector<std::string> tail = {"File MISSING.TXT not found.", "",
                                         report_text("File not found", kSiteOpenInput), "",
                                         kPrompt};
  ASSERT_GE(lines.size(), tail.size());
  EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<long>(tail.size()), lines.end()),
            tail);
  EXPECT_EQ(lines, trimmed(result.screen));
  EXPECT_EQ(result.raw.find('q'), std::string::npos);
  EXPECT_TRUE(result.echo());
}

}  // namespace
}  // namespace e2e
