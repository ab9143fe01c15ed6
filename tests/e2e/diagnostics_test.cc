// What the user is told outside the screen: the diagnostic line and the notes
// on standard error, --help and --version as plain text, and what a terminal
// without cursor addressing shows of a long run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <regex>
#include <thread>

#include "e2e/expected.h"
#include "e2e/pty_harness.h"
#include "platform/fd.h"
#include "support/files.h"
#include "support/process.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using platform::Fd;

const std::string kListing =
    "KEY-1                          first text\r\nKEY-2                          second text\r\n";
const std::string kExtract =
    "KEY-1                          first text\r\nKEY-2                          second text\r\n";

// ---------------------------------------------------------------------------
// The diagnostic line: standard output to a file, standard error a pipe.

struct Diagnosed {
  const char* name;
  std::string input;
  std::string output;
  int status;
  std::string err;
};

void PrintTo(const Diagnosed& c, std::ostream* os) {
  *os << c.name;
}

class DiagnosticLine : public ::testing::TestWithParam<Diagnosed> {};

TEST_P(DiagnosticLine, NamesTheFileAsTypedAndSaysWhy) {
  const Diagnosed& c = GetParam();
  TempDir dir;
  kit::write_file(dir.path() + "/in.txt", kListing);
  fs::create_symlink("loop", dir.path() + "/loop");
  const kit::Tree before = kit::snapshot(dir.path());
  for (const bool same_file : {false, true}) {
    StreamRun run;
    run.argv = {KORVANEL_BINARY, c.input, c.output};
    run.cwd = dir.path();
    run.stderr_to_stdout = same_file;
    const StreamResult result = run_redirected(run);
    EXPECT_EQ(result.status, c.status);
    // Where both are one file the report is already in it: nothing is added.
    EXPECT_EQ(result.err, same_file ? "" : c.err) << same_file;
    EXPECT_EQ(result.out.find("korvanel:"), std::string::npos) << result.out;
    EXPECT_EQ(kit::snapshot(dir.path()), before);
  }
}

// Parts that the 8.3 cut leaves whole, to 130 characters and more.
std::string long_name() {
  std::string name;
  for (int i = 0; i < 15; ++i) name += "/abcdefgh";
  return name + "/x.txt";
}
const std::string kLongName = long_name();

const std::string kCreateFirst = " or write to an 8.3 name and rename it\n";

const Diagnosed kDiagnosed[] = {
    {"BlankInName", "my list.txt", "out.txt", 53,
     "korvanel: File not found (error 53): 'my list.txt': No such file or directory\n"},
    {"QuoteInName", "it's.txt", "out.txt", 53,
     "korvanel: File not found (error 53): \"it's.txt\": No such file or directory\n"},
    {"QuoteAndDollarInName", "it's $5.txt", "out.txt", 53,
     "korvanel: File not found (error 53): 'it'\\''s $5.txt': No such file or directory\n"},
    {"LowerCaseKept", "Missing.Txt", "out.txt", 53,
     "korvanel: File not found (error 53): 'Missing.Txt': No such file or directory\n"},
    {"InvalidUtf8Escaped", "caf\xE9.txt", "out.txt", 53,
     "korvanel: File not found (error 53): 'caf'$'\\351''.txt': No such file or directory\n"},
    {"Utf8KeptAsItIs", "caf\xC3\xA9.txt", "out.txt", 53,
     "korvanel: File not found (error 53): 'caf\xC3\xA9.txt': No such file or directory\n"},
    // Letters and signs whose second byte is below A0 are still text...
    {"Utf8LettersKept", "\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB.txt", "out.txt", 53,
     "korvanel: File not found (error 53): '\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB.txt': No such file or "
     "directory\n"},
    {"Utf8SignsKept", "\xC2\xA9\xE2\x82\xAC.txt", "out.txt", 53,
     "korvanel: File not found (error 53): '\xC2\xA9\xE2\x82\xAC.txt': No such file or "
     "directory\n"},
    // ...but an overlong form and a C1 control (here the one-byte CSI) are not.
    {"OverlongUtf8Escaped", "\xC1\x81.txt", "out.txt", 53,
     "korvanel: File not found (error 53): $'\\301'$'\\201''.txt': No such file or directory\n"},
    {"C1ControlEscaped", "\xC2\x9Bm.txt", "out.txt", 53,
     "korvanel: File not found (error 53): $'\\302'$'\\233''m.txt': No such file or directory\n"},
    {"SymbolicLinkLoop", "loop", "out.txt", 76,
     "korvanel: Path not found (error 76): 'loop': Too many levels of symbolic links\n"},
    // Error 64: the rule broken, in one clause; for a new file, what works instead.
    {"TabInInputName", "a\tb.txt", "out.txt", 64,
     "korvanel: Bad file name (error 64): 'a'$'\\t''b.txt': 8.3 names cannot hold $'\\t'\n"},
    {"EscapeInOutputName", "in.txt", "out\x1b[31m.txt", 64,
     "korvanel: Bad file name (error 64): 'out'$'\\033''[31m.txt': 8.3 names cannot hold "
     "$'\\033'; to write it, create it first (: > 'out'$'\\033''[31m.txt')" +
         kCreateFirst},
    {"PlusInOutputName", "in.txt", "a+b.txt", 64,
     "korvanel: Bad file name (error 64): 'a+b.txt': 8.3 names cannot hold '+'; to write it, "
     "create it first (: > a+b.txt)" +
         kCreateFirst},
    {"LongBeforeTheDot", "in.txt", "verylongname.txt", 64,
     "korvanel: Bad file name (error 64): 'verylongname.txt': more than 8 characters before the "
     "dot; to write it, create it first (: > verylongname.txt)" +
         kCreateFirst},
    {"SecondDotInInput", "list.2026.txt", "out.txt", 64,
     "korvanel: Bad file name (error 64): 'list.2026.txt': a second dot in one name part\n"},
    {"DotFileAsOutput", "in.txt", ".extract", 64,
     "korvanel: Bad file name (error 64): '.extract': a name part begins with a dot; to write "
     "it, create it first (: > .extract)" +
         kCreateFirst},
    // Making the file first would not help with these: no hint.
    {"WildcardAsOutput", "in.txt", "out*.txt", 64,
     "korvanel: Bad file name (error 64): 'out*.txt': a wildcard ('*' or '?') in the last part\n"},
    {"LongerThan129", kLongName, "out.txt", 64,
     "korvanel: Bad file name (error 64): '" + kLongName + "': longer than 129 characters\n"},
    {"AboveTheRoot", "/../in.txt", "out.txt", 64,
     "korvanel: Bad file name (error 64): '/../in.txt': '..' goes above the root\n"},
    // A new name whose cut would end inside a UTF-8 character, in the name or the extension.
    {"CutWouldSplitACharacter", "in.txt",
     "rapport\xC3\xA9"
     "fi",
     64,
     "korvanel: Bad file name (error 64): 'rapport\xC3\xA9"
     "fi': its cut to 8.3 would split a "
     "character; to write it, create it first (: > 'rapport\xC3\xA9"
     "fi')" +
         kCreateFirst},
    {"CutWouldSplitACharacterOfTheExtension", "in.txt", "notes.\xC3\xA9\xC3\xA9", 64,
     "korvanel: Bad file name (error 64): 'notes.\xC3\xA9\xC3\xA9': its cut to 8.3 would split a "
     "character; to write it, create it first (: > 'notes.\xC3\xA9\xC3\xA9')" +
         kCreateFirst},
    {"OneName", "in.txt", "", 2, "korvanel: two file names are needed; see 'korvanel --help'\n"},
};

INSTANTIATE_TEST_SUITE_P(Diagnostics, DiagnosticLine, ::testing::ValuesIn(kDiagnosed),
                         case_name<Diagnosed>);

// ---------------------------------------------------------------------------
// Notes for the runs that end well but not as a Linux user may expect.

struct Noted {
  const char* name;
  std::string listing;  // in `input`
  std::string output;
  int status;
  std::string err;
  std::string written_as;  // the file that holds the extract
  std::string extract;
  struct Setup {
    std::string input = "list.txt";     // the file that holds the listing
    std::string typed;                  // the input name typed, if not `input`; /dev/stdin reads it
    std::vector<std::string> more;      // typed after the two names
    std::vector<std::string> existing;  // files there before the run
  } setup;
};

void PrintTo(const Noted& c, std::ostream* os) {
  *os << c.name;
}

class Notes : public ::testing::TestWithParam<Noted> {};

TEST_P(Notes, OnStandardErrorOnlyWhenWorthOne) {
  const Noted& c = GetParam();
  for (const bool same_file : {false, true}) {
    TempDir dir;
    const Noted::Setup& setup = c.setup;
    kit::write_file(dir.path() + "/" + setup.input, c.listing);
    for (const std::string& file : setup.existing)
      kit::write_file(dir.path() + "/" + file, "old\r\n");
    StreamRun run;
    const std::string typed = setup.typed.empty() ? setup.input : setup.typed;
    run.argv = {KORVANEL_BINARY, typed, c.output};
    run.argv.insert(run.argv.end(), setup.more.begin(), setup.more.end());
    if (typed == "/dev/stdin") run.stdin_path = dir.path() + "/" + setup.input;
    run.cwd = dir.path();
    run.stderr_to_stdout = same_file;
    const StreamResult result = run_redirected(run);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.err, same_file ? "" : c.err) << same_file;
    EXPECT_EQ(result.out.find("note:"), std::string::npos);
    EXPECT_EQ(kit::read_file(dir.path() + "/" + c.written_as), c.extract);
  }
}

const std::string kLfListing =
    "KEY-1                          first text\nKEY-2                          second text\n";
const std::string kLfNote =
    "korvanel: note: 'list.txt' has no CR line ends, so it was read as one line; convert it "
    "first: sed 's/$/\\r/' list.txt > list.dos\n";
// The one line is the key line, and its text runs on past the LF.
const std::string kLfExtract =
    kLfListing.substr(0, 31) + "first text\nKEY-2" + std::string(26, ' ') + "second text\n\r\n";

const Noted kNoted[] = {
    {"NothingWorthANote", kListing, "out.txt", 0, "", "out.txt", kExtract, {}},
    {"CaseOnlyIsNoCut", kListing, "Out.TXT", 0, "", "Out.TXT", kExtract, {}},
    {"CrOnlyLineEnds",
     "KEY-1                          first text\r",
     "out.txt",
     0,
     "",
     "out.txt",
     "KEY-1                          first text\r\n",
     {}},
    {"CutName",
     kListing,
     "extract.json",
     0,
     "korvanel: note: 'extract.json' was created as 'extract.jso' (new file names are cut to "
     "8.3)\n",
     "extract.jso",
     kExtract,
     {}},
    {"LfOnly", kLfListing, "out.txt", 0, kLfNote, "out.txt", kLfExtract, {}},
    {"LfOnlyPastTheLineLimit",
     std::string(20000, 'x') + "\n" + std::string(20000, 'y') + "\n",
     "out.txt",
     5,
     "korvanel: Illegal function call (error 5): 'list.txt'\n" + kLfNote,
     "out.txt",
     "",
     {}},
    {"CutNameAndLfOnly",
     "A\nB\n",
     "extract.json",
     0,
     "korvanel: note: 'extract.json' was created as 'extract.jso' (new file names are cut to "
     "8.3)\n" +
         kLfNote,
     "extract.jso",
     "A\nB\n",
     {}},
    // The cut leads to a file that is there: it is written over, and named as it is spelled.
    {"CutNameReachesAnExistingFile",
     kListing,
     "extract.json",
     0,
     "korvanel: note: 'extract.json' was written to the existing file 'Extract.Jso' (file names "
     "are cut to 8.3)\n",
     "Extract.Jso",
     kExtract,
     {"list.txt", "", {}, {"Extract.Jso"}}},
    {"CutNameAsTypedExists",
     kListing,
     "extract.json",
     0,
     "",
     "extract.json",
     kExtract,
     {"list.txt", "", {}, {"extract.json", "extract.jso"}}},
    // A UTF-8 name is cut at a character's edge, and one that is there is written as it is.
    {"Utf8NameCutWhole",
     kListing,
     "caf\xC3\xA9.json",
     0,
     "korvanel: note: 'caf\xC3\xA9.json' was created as 'caf\xC3\xA9.jso' (new file names are cut "
     "to 8.3)\n",
     "caf\xC3\xA9.jso",
     kExtract,
     {}},
    {"Utf8NameThatExists",
     kListing,
     "rapport\xC3\xA9"
     "fi",
     0,
     "",
     "rapport\xC3\xA9"
     "fi",
     kExtract,
     {"list.txt",
      "",
      {},
      {"rapport\xC3\xA9"
       "fi"}}},
    {"ThirdNameIgnored",
     kListing,
     "out.txt",
     0,
     "korvanel: note: 'extra.txt' was ignored: only the first two names count\n",
     "out.txt",
     kExtract,
     {"list.txt", "", {"extra.txt"}, {}}},
    {"MoreNamesIgnored",
     kListing,
     "out.txt",
     0,
     "korvanel: note: 'a' 'b c' were ignored: only the first two names count\n",
     "out.txt",
     kExtract,
     {"list.txt", "", {"a", "", "b c"}, {}}},
    // The recipe runs as printed: the Linux name sed can open, guarded from being an option.
    {"LfOnlyNameLikeAnOption",
     kLfListing,
     "out.txt",
     0,
     "korvanel: note: '-x.txt' has no CR line ends, so it was read as one line; convert it "
     "first: sed 's/$/\\r/' ./-x.txt > ./-x.dos\n",
     "out.txt",
     kLfExtract,
     {"-x.txt", "", {}, {}}},
    {"LfOnlyTypedInOtherCase",
     kLfListing,
     "out.txt",
     0,
     "korvanel: note: 'LIST.TXT' has no CR line ends, so it was read as one line; convert it "
     "first: sed 's/$/\\r/' list.txt > list.dos\n",
     "out.txt",
     kLfExtract,
     {"list.txt", "LIST.TXT", {}, {}}},
    {"LfOnlyFromStandardInput",
     kLfListing,
     "out.txt",
     0,
     "korvanel: note: '/dev/stdin' has no CR line ends, so it was read as one line; convert it "
     "on the way in: sed 's/$/\\r/' | korvanel /dev/stdin out.txt\n",
     "out.txt",
     kLfExtract,
     {"list.txt", "/dev/stdin", {}, {}}},
};

INSTANTIATE_TEST_SUITE_P(Diagnostics, Notes, ::testing::ValuesIn(kNoted), case_name<Noted>);

// ---------------------------------------------------------------------------
// --help and --version.

const std::regex kVersionText(
    "korvanel 1\\.02\nCopyright \\(c\\) the KORVANEL developers\\.\n.*MIT licence.*\n"
    "(.*\n)*");
const std::regex kHelpText(
    "Usage: korvanel INPUTFILE OUTPUTFILE\n  or:  korvanel --help \\| --version\n(.+\n){2,3}\nExit "
    "status: (.+\n)+\nSee korvanel\\(1\\)"
    "[^\n]*REPORTING BUGS[^\n]*\n");

std::string crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// The same plain text in a pipe and on a terminal (whose output processing
// adds the CR): no box, no escape, no screen.
TEST(Information, PlainTextInAPipeAndOnATerminal) {
  for (const char* option : {"--help", "--version"}) {
    StreamRun run;
    run.argv = {KORVANEL_BINARY, option};
    run.stdout_to_file = false;
    const StreamResult piped = run_redirected(run);
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, "");
    EXPECT_TRUE(std::regex_match(piped.out,
                                 std::string_view(option) == "--help" ? kHelpText : kVersionText))
        << piped.out;

    TerminalRun on_terminal;
    on_terminal.argv = {KORVANEL_BINARY, option};
    const TerminalResult shown = run_in_terminal(on_terminal);
    EXPECT_EQ(shown.status, 0);
    EXPECT_EQ(shown.raw, crlf(piped.out)) << option;
  }
}

// A standard output that takes nothing is an error, as for any Linux tool.
TEST(Information, WriteErrorIsDiagnosedWithStatus1) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  for (const char* option : {"--help", "--version"}) {
    int err[2];
    ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
    Fd err_read(err[0]);
    Fd err_write(err[1]);
    const Fd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    const Fd null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    kit::Launch launch;
    launch.argv = {KORVANEL_BINARY, option};
    launch.in = null.get();
    launch.out = full.get();
    launch.err = err_write.get();
    kit::Child child = kit::start(launch);
    ASSERT_TRUE(child.started());
    err_write.reset();
    bool killed = false;
    EXPECT_EQ(child.wait_until(kit::Clock::now() + milliseconds(5000), killed), 1) << option;
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read(err_read.get(), buffer, sizeof buffer)) > 0;)
      text.append(buffer, n);
    EXPECT_EQ(text, "korvanel: write error: No space left on device\n") << option;
  }
}

// ---------------------------------------------------------------------------
// Terminals that cannot be trusted with an escape sequence.

bool holds_escape(const std::string& raw) {
  return raw.find('\x1b') != std::string::npos;
}

TEST(NoTerm, UnsetOrEmptyGetsPlainLinesAndNoQuery) {
  TempDir dir;
  kit::write_file(dir.path() + "/in.txt", kListing);
  for (const bool unset : {true, false}) {
    TerminalRun run;
    run.argv = {KORVANEL_BINARY, "in.txt", "out.txt"};
    run.cwd = dir.path();
    run.term = "";
    run.term_unset = unset;
    run.answer_cursor_report = false;  // nothing may ask for one
    const TerminalResult result = run_in_terminal(run);
    EXPECT_EQ(result.status, 0) << unset;
    EXPECT_FALSE(holds_escape(result.raw)) << unset;
    EXPECT_LT(result.elapsed, milliseconds(250)) << "no wait for a cursor report";
    EXPECT_NE(result.raw.find("lines processed =  2\r\n"), std::string::npos) << result.raw;
    EXPECT_EQ(kit::read_file(dir.path() + "/out.txt"), kExtract);
  }
}

// A slow pipe under TERM=dumb: the box with both names shows before the first
// byte comes, then the progress row now and then as a line, at most one every
// two seconds, and at the end the final screen's lines.
TEST(DumbTerminal, SlowRunShowsTheBoxAtOnceAndProgressNowAndThen) {
  TempDir dir;
  const std::string fifo = dir.path() + "/slow.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  constexpr int kLines = 45;
  // The first byte is written once the box shows, or after this if it never
  // does before data comes.
  constexpr milliseconds kBoxWait{5000};
  std::mutex mutex;
  std::condition_variable shown;
  bool box_shown = false;
  bool box_before_data = false;
  std::thread writer([&] {
    const Fd fd(::open(fifo.c_str(), O_WRONLY | O_CLOEXEC));  // waits for the reader
    {
      std::unique_lock lock(mutex);
      box_before_data = shown.wait_for(lock, kBoxWait, [&] { return box_shown; });
    }
    for (int i = 1; i <= kLines; ++i) {
      kit::write_all(fd.get(), "KEY-" + std::to_string(i) + "\r\n");
      std::this_thread::sleep_for(milliseconds(100));
    }
  });
  TerminalRun run;
  run.argv = {KORVANEL_BINARY, "slow.txt", "result.txt"};
  run.cwd = dir.path();
  run.term = "dumb";
  Action box{"Output file : RESULT.TXT", milliseconds(0), ""};
  box.then = [&] {
    const std::lock_guard lock(mutex);
    box_shown = true;
    shown.notify_one();
  };
  run.actions = {box};
  const TerminalResult result = run_in_terminal(run);
  writer.join();

  EXPECT_EQ(result.status, 0);
  EXPECT_FALSE(holds_escape(result.raw));
  ASSERT_EQ(result.actions.size(), 1u);
  EXPECT_TRUE(result.actions[0].fired);
  EXPECT_TRUE(box_before_data) << "the box waited for the data";

  std::vector<int> counts;
  const std::regex progress("lines processed =  ([0-9]+)\r?");
  std::size_t start = 0;
  while (start < result.raw.size()) {
    std::size_t end = result.raw.find('\n', start);
    if (end == std::string::npos) end = result.raw.size();
    std::smatch m;
    const std::string line = result.raw.substr(start, end - start);
    if (std::regex_match(line, m, progress)) counts.push_back(std::stoi(m[1]));
    start = end + 1;
  }
  ASSERT_FALSE(counts.empty());
  EXPECT_EQ(counts.back(), kLines) << "the final row";
  counts.pop_back();
  // About 4.5 s of data: two progress lines, or three when the first falls early.
  EXPECT_GE(counts.size(), 2u);
  EXPECT_LE(counts.size(), 3u);
  for (std::size_t i = 1; i < counts.size(); ++i)
    EXPECT_GE(counts[i] - counts[i - 1], 15) << "two seconds hold about 20 lines";
}

}  // namespace
}  // namespace e2e
