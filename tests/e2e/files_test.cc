// The program on the real file system: what a failed opening or write
// reports, the device names, and names that reach standard output or the
// program's own descriptors.
#include "support/files.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "e2e/expected.h"
#include "e2e/listings.h"
#include "e2e/pty_harness.h"
#include "platform/fd.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

using kit::read_file;
using kit::snapshot;
using kit::Tree;
using kit::write_file;
using platform::Fd;

// ---------------------------------------------------------------------------
// Failed openings and writes.

struct Failure {
  const char* name;
  const char* input;
  const char* output;
  int code;
  const char* message;
  const char* site;  // 0030 opening the input, 0048 the output, 0060 the first key written
  // The diagnostic line after "(error N): ": the name as typed, quoted, and why.
  const char* diagnosed;
  bool unprivileged = false;      // needs a run that file permissions apply to
  const char* absent = nullptr;   // skipped when this exists
  const char* present = nullptr;  // skipped unless this exists
};

void PrintTo(const Failure& c, std::ostream* os) {
  *os << c.name;
}

class OpenFailure : public ::testing::TestWithParam<Failure> {};

// The report names the error and the call, a missing file gets its own line
// first, the exit status is the error's number, and no file is touched.
TEST_P(OpenFailure, ReportsAndTouchesNothing) {
  const Failure& c = GetParam();
  if (c.absent != nullptr && fs::exists(c.absent)) GTEST_SKIP() << c.absent << " exists here";
  if (c.present != nullptr && !fs::exists(c.present)) GTEST_SKIP() << c.present << " is missing";

  TempDir dir;
  const fs::path root = dir.path();
  fs::permissions(root, fs::perms(0755));
  write_file((root / "in.txt").string(), listing(kEntries));
  write_file((root / "locked.txt").string(), listing(kEntries));
  fs::permissions(root / "locked.txt", fs::perms::none);
  fs::create_directory(root / "sub");
  fs::create_directory(root / "ro");
  fs::permissions(root / "ro", fs::perms(0555));
  fs::create_symlink("in.txt", root / "link.txt");
  fs::create_hard_link(root / "in.txt", root / "hard.txt");
  fs::create_directory_symlink(".", root / "alias");

  std::function<void()> in_child;
  if (c.unprivileged) {
    const std::string why =
        why_permissions_cannot_apply(dir.path(), (root / "locked.txt").string());
    if (!why.empty()) GTEST_SKIP() << why;
    in_child = drop_root;
  }
  const Tree before = snapshot(dir.path());
  const StreamResult result = run_in(dir, c.input, c.output, in_child);

  const bool at_input = std::string_view(c.site) == "0030";
  std::string expected = shown(c.input, at_input ? "" : c.output);
  if (c.code == 53) expected += "File " + upper(at_input ? c.input : c.output) + " not found.\r\n";
  expected += report_line(c.message, c.site);
  EXPECT_EQ(result.out, expected);
  EXPECT_EQ(result.status, c.code);
  // Standard error is a pipe of its own: it gets the one diagnostic line.
  EXPECT_EQ(result.err, "korvanel: " + std::string(c.message) + " (error " +
                            std::to_string(c.code) + "): " + c.diagnosed + "\n");
  EXPECT_EQ(snapshot(dir.path()), before);
}

// Each case: input, output, then the error, its message and the call that fails.
const Failure kFailures[] = {
    {"MissingInput", "missing.txt", "out.txt", 53, "File not found", "0030",
     "'missing.txt': No such file or directory"},
    {"InputInMissingDirectory", "nodir/in.txt", "out.txt", 76, "Path not found", "0030",
     "'nodir/in.txt': No such file or directory"},
    {"OutputInMissingDirectory", "in.txt", "nodir/out.txt", 76, "Path not found", "0048",
     "'nodir/out.txt': No such file or directory"},
    {"FileAsDirectory", "in.txt/x", "out.txt", 76, "Path not found", "0030",
     "'in.txt/x': No such file or directory"},
    {"DirectoryAsInput", "sub", "out.txt", 75, "Path/File access error", "0030",
     "'sub': Is a directory"},
    {"DirectoryAsOutput", "in.txt", "sub", 75, "Path/File access error", "0048",
     "'sub': Is a directory"},
    {"SameFileInUpperCaseWithDot", "in.txt", "./IN.TXT", 55, "File already open", "0048",
     "'./IN.TXT'"},
    {"SameFileWithDriveLetter", "in.txt", "c:in.txt", 55, "File already open", "0048",
     "'c:in.txt'"},
    {"SameFileThroughDetour", "in.txt", "sub/../in.txt", 55, "File already open", "0048",
     "'sub/../in.txt'"},
    {"SameFileThroughSymbolicLink", "in.txt", "link.txt", 55, "File already open", "0048",
     "'link.txt'"},
    {"SameFileThroughHardLink", "in.txt", "hard.txt", 55, "File already open", "0048",
     "'hard.txt'"},
    {"SameFileThroughDirectoryLink", "in.txt", "alias/in.txt", 55, "File already open", "0048",
     "'alias/in.txt'"},
    // Only a to z are made upper case, in the box and in the trap's line alike.
    {"NameCaseOnlyAToZ", "az`{AZ\xE4\xFF.txt", "out.txt", 53, "File not found", "0030",
     "'az`{AZ'$'\\344'$'\\377''.txt': No such file or directory"},
    {"SecondDotInName", "A.B.C", "out.txt", 64, "Bad file name", "0030",
     "'A.B.C': a second dot in one name part"},
    {"OtherDrive", "in.txt", "D:x", 68, "Device unavailable", "0048", "'D:x'"},
    {"FullDevice", "in.txt", "/dev/full", 57, "Device I/O error", "0060",
     "'/dev/full': No space left on device", false, nullptr, "/dev/full"},
    {"UnreadableInput", "locked.txt", "out.txt", 75, "Path/File access error", "0030",
     "'locked.txt': Permission denied", true},
    {"ReadOnlyDirectory", "in.txt", "ro/out.txt", 75, "Path/File access error", "0048",
     "'ro/out.txt': Permission denied", true},
    {"PipeDevice", "PIPE:", "out.txt", 68, "Device unavailable", "0030", "'PIPE:'"},
    {"KeyboardAsOutput", "in.txt", "KYBD:", 54, "Bad file mode", "0048", "'KYBD:'"},
    {"AbsentPrinter", "in.txt", "LPT1:", 68, "Device unavailable", "0048",
     "'LPT1:': No such file or directory", false, "/dev/lp0"},
    {"AbsentPrinterWord", "in.txt", "PRN", 68, "Device unavailable", "0048",
     "'PRN': No such file or directory", false, "/dev/lp0"},
    {"AbsentPrinterWordInSubFolder", "in.txt", "sub/lpt1", 68, "Device unavailable", "0048",
     "'sub/lpt1': No such file or directory", false, "/dev/lp0"},
    {"RejectedSerialOption", "in.txt", "COM1:9600,Q", 64, "Bad file name", "0048", "'COM1:9600,Q'"},
    {"SerialSpeedWithTrailingCharacter", "in.txt", "COM1:9600x", 64, "Bad file name", "0048",
     "'COM1:9600x'"},
    {"SerialDataBitsWithTrailingCharacter", "in.txt", "COM1:9600,N,8x", 64, "Bad file name", "0048",
     "'COM1:9600,N,8x'"},
};

INSTANTIATE_TEST_SUITE_P(Files, OpenFailure, ::testing::ValuesIn(kFailures), case_name<Failure>);

// A program that is running cannot be written: the output is refused with
// "Permission denied" and the program's file keeps every byte.
TEST(RunningProgram, AsTheOutputIsPermissionDenied) {
  const fs::path program = "/bin/sleep";
  if (!fs::exists(program)) GTEST_SKIP() << program << " is missing";
  TempDir dir;
  write_file(dir.path() + "/in.txt", listing(kEntries));
  fs::copy_file(program, dir.path() + "/busy");
  fs::permissions(dir.path() + "/busy", fs::perms(0755));
  const Tree before = snapshot(dir.path());
  kit::Launch launch;
  launch.argv = {dir.path() + "/busy", "30"};
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  launch.in = launch.out = launch.err = null;
  kit::Child running = kit::start(launch);
  ::close(null);
  ASSERT_TRUE(running.started());  // the exec is done when start returns

  const StreamResult result = run_in(dir, "in.txt", "busy");
  EXPECT_EQ(result.status, 70);
  EXPECT_EQ(result.out, shown("in.txt", "busy") + report_line("Permission denied", "0048"));
  EXPECT_EQ(result.err, "korvanel: Permission denied (error 70): 'busy': Text file busy\n");
  EXPECT_EQ(snapshot(dir.path()), before);
}

// A run on in.txt and out.txt in `dir` whose files may grow to `limit` bytes
// only, as on a disk that fills there.
StreamRun with_file_size_limit(const TempDir& dir, rlim_t limit) {
  StreamRun run;
  run.argv = {KORVANEL_BINARY, "in.txt", "out.txt"};
  run.cwd = dir.path();
  run.stdout_to_file = false;  // the limit would cut the report off a file too
  run.in_child = [limit] {
    const rlimit size{limit, limit};
    if (::setrlimit(RLIMIT_FSIZE, &size) != 0) ::_exit(126);
    ::signal(SIGXFSZ, SIG_IGN);
  };
  return run;
}

// A file-size limit cuts a block write short: the report for a full disk,
// and what reached the file before the limit stays, in whole.
TEST(ShortWrite, ReportsDiskFullAndKeepsWhatWasWritten) {
  // Inside the second 64 KiB block: the first reaches the file whole.
  constexpr rlim_t kLimit = 100000;
  std::vector<Entry> entries;
  for (int i = 0; i < 4000; ++i)
    entries.push_back(
        {"ENTRY " + std::to_string(i), "text number " + std::to_string(i), i % 2 == 0});
  const std::string whole = extract(entries);
  ASSERT_GT(whole.size(), 2 * 65536u) << "the limit must fall inside a block write";

  TempDir free_dir;
  write_file(free_dir.path() + "/in.txt", listing(entries));
  const StreamResult free_run = run_in(free_dir, "in.txt", "out.txt");
  ASSERT_EQ(free_run.status, 0) << free_run.out;
  ASSERT_EQ(read_file(free_dir.path() + "/out.txt"), whole);

  TempDir dir;
  write_file(dir.path() + "/in.txt", listing(entries));
  const StreamResult result = run_redirected(with_file_size_limit(dir, kLimit));

  EXPECT_EQ(result.status, 61);
  EXPECT_TRUE(std::regex_search(
      result.out, std::regex("\r\nDisk full in line No line number in module KORVANEL at "
                             "address 1C4A:[0-9A-F]{4}\r\n$")))
      << result.out;
  EXPECT_EQ(read_file(dir.path() + "/out.txt"), whole.substr(0, kLimit));
}

// An extract smaller than one block reaches the disk only when the output is
// closed: a disk that fills then is reported from the closing call, and the
// part that fitted stays.
TEST(ShortWrite, DiskFullAtTheFinalFlushIsReportedFromTheClosing) {
  constexpr rlim_t kLimit = 100;
  const std::string input = listing(kEntries);
  const std::string whole = extract(kEntries);
  ASSERT_GT(whole.size(), kLimit);
  ASSERT_LT(whole.size(), 64u * 1024) << "the extract must wait in the buffer until the closing";

  TempDir dir;
  write_file(dir.path() + "/in.txt", input);
  const StreamResult result = run_redirected(with_file_size_limit(dir, kLimit));

  Stream out;
  out.banner().item("IN.TXT").item("OUT.TXT").progress(1, count_lines(input));
  out.report("Disk full", kSiteCloseOutput);
  EXPECT_EQ(result.status, 61);
  EXPECT_EQ(result.out, out.bytes());
  EXPECT_EQ(result.err, "korvanel: Disk full (error 61): 'out.txt'\n");
  EXPECT_EQ(read_file(dir.path() + "/out.txt"), whole.substr(0, kLimit));
}

// ---------------------------------------------------------------------------
// Devices.

std::string param_name(const ::testing::TestParamInfo<const char*>& param) {
  std::string name = param.param;
  std::replace_if(
      name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); },
      '_');
  return name;
}

class NullDevice : public ::testing::TestWithParam<const char*> {};

// The bare word reaches the null device in any directory: the run ends
// normally and no file appears.
TEST_P(NullDevice, SwallowsTheExtract) {
  TempDir dir;
  write_file(dir.path() + "/in.txt", listing(kEntries));
  fs::create_directory(dir.path() + "/sub");
  const Tree before = snapshot(dir.path());
  const StreamResult result = run_in(dir, "in.txt", typed_name(GetParam(), dir.path()));
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(snapshot(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Files, NullDevice,
                         ::testing::Values("NUL", "nul", "sub/NUL", "sub\\Nul", "C:{dir}\\NUL"),
                         param_name);

// A terminal named as the output takes the extract a statement at a time, a
// long one in parts: all of it arrives, in order and once.
TEST(TerminalDevice, TakesTheWholeExtract) {
  TempDir dir;
  std::vector<Entry> entries;
  // Some texts are longer than the terminal takes in one write.
  for (int i = 0; i < 3000; ++i)
    entries.push_back({"K" + std::to_string(i),
                       "text " + std::to_string(i) + std::string(i % 100 == 0 ? 9000 : 40, '.'),
                       i % 3 != 0});
  write_file(dir.path() + "/in.txt", listing(entries));
  const Fd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_GE(master.get(), 0);
  ASSERT_EQ(::grantpt(master.get()), 0);
  ASSERT_EQ(::unlockpt(master.get()), 0);
  const std::string slave = ::ptsname(master.get());
  // Held open for the run: a terminal that nobody has open reads as ended.
  Fd held(::open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  // As a new terminal comes: output processing on, LF sent as CR LF. The
  // program turns it off for the run, so that CR LF is not sent as CR CR LF.
  termios before{};
  ASSERT_EQ(::tcgetattr(held.get(), &before), 0);
  ASSERT_NE(before.c_oflag & OPOST, 0u);
  ASSERT_NE(before.c_oflag & ONLCR, 0u);
  std::string received;
  // Ends once the program and this test have closed the terminal.
  std::thread reader([&] {
    char buffer[4096];
    for (ssize_t n; (n = ::read(master.get(), buffer, sizeof buffer)) > 0;)
      received.append(buffer, n);
  });
  const StreamResult result = run_in(dir, "in.txt", slave);
  termios after{};
  ASSERT_EQ(::tcgetattr(held.get(), &after), 0);
  held.reset();
  reader.join();
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(received.size(), extract(entries).size());
  EXPECT_TRUE(received == extract(entries));
  EXPECT_EQ(after.c_oflag, before.c_oflag) << "handed back as it was";
}

class DeviceWordWithExtension : public ::testing::TestWithParam<const char*> {};

// With an extension or a dot, a device word is an everyday file name: the
// extract is written to that file in the folder, and read back from it.
TEST_P(DeviceWordWithExtension, IsAnOrdinaryFile) {
  TempDir dir;
  write_file(dir.path() + "/in.txt", listing(kEntries));
  fs::create_directory(dir.path() + "/sub");
  Tree expected = snapshot(dir.path());
  expected[GetParam()] = extract(kEntries);
  const StreamResult written = run_in(dir, "in.txt", GetParam());
  EXPECT_EQ(written.status, 0) << written.out;
  EXPECT_EQ(written.err, "");
  EXPECT_EQ(snapshot(dir.path()), expected);

  // Found again as the input, and overwritten as an existing output.
  write_file(dir.path() + "/" + GetParam(), listing(kEntries));
  expected[GetParam()] = listing(kEntries);
  expected["out.txt"] = extract(kEntries);
  const StreamResult read = run_in(dir, GetParam(), "out.txt");
  EXPECT_EQ(read.status, 0) << read.out;
  EXPECT_EQ(snapshot(dir.path()), expected);
  expected[GetParam()] = extract(kEntries);
  const StreamResult overwritten = run_in(dir, "in.txt", upper(GetParam()));
  EXPECT_EQ(overwritten.status, 0) << overwritten.out;
  EXPECT_EQ(snapshot(dir.path()), expected);
}

INSTANTIATE_TEST_SUITE_P(Files, DeviceWordWithExtension,
                         ::testing::Values("nul.txt", "aux.txt", "con.log", "prn.txt", "com1.csv",
                                           "com4.dat", "lpt1.txt", "sub/Nul.Txt", "sub/aux.",
                                           "CON.TXT"),
                         param_name);

// The screen device prints the extract among the progress: its line end is a
// CR, which stream mode writes as CR LF.
TEST(ScreenDevice, ExtractGoesToStandardOutput) {
  TempDir dir;
  const std::string key_line = padded_key("ENTRY") + "shown on the screen";
  write_file(dir.path() + "/in.txt", key_line + "\r\n");
  const Tree before = snapshot(dir.path());
  const StreamResult result = run_in(dir, "in.txt", "SCRN:");
  EXPECT_EQ(result.out,
            shown("in.txt", "SCRN:") + key_line + "\r\n" + "lines processed = " + " 1 " + "\r\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(snapshot(dir.path()), before);
}

class ConsoleDevice : public ::testing::TestWithParam<const char*> {};

// The console devices write the extract past the printing, so a redirected run
// has all of it on standard output among the progress: every key, every text,
// a pending key on its own line, and the last key without a line end.
TEST_P(ConsoleDevice, WholeExtractGoesToStandardOutput) {
  TempDir dir;
  const std::string alpha = padded_key("ALPHA");
  write_file(dir.path() + "/in.txt", alpha + "first text\r\nBETA\r\nGAMMA\r\n" +
                                         std::string(kKeyWidth, ' ') + "gamma text\r\nDELTA\r\n");
  fs::create_directory(dir.path() + "/sub");
  const Tree before = snapshot(dir.path());
  const StreamResult result = run_in(dir, "in.txt", GetParam());

  Stream out;
  out.banner().item("IN.TXT").item(upper(GetParam()));
  out.console(alpha + "first text").console_line_end().progress(1, 1);
  out.console("BETA").progress(2, 2);
  out.console_line_end().console("GAMMA").progress(3, 3);
  out.console("gamma text").console_line_end().progress(4, 4);
  out.console("DELTA").progress(5, 5).line("");
  EXPECT_EQ(result.out, out.bytes());
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(snapshot(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Files, ConsoleDevice, ::testing::Values("CON", "con", "sub/CON", "CONS:"),
                         param_name);

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// Standard output appended to the input (`korvanel in.txt out.txt >>in.txt`):
// refused before the program writes anything there, so that the input keeps
// its bytes instead of growing as fast as it is read.
TEST(StandardOutput, IntoTheInputIsRefusedAndTheInputKeepsItsBytes) {
  std::vector<Entry> entries;
  for (int i = 0; i < 3000; ++i) entries.push_back({"ENTRY " + std::to_string(i), "text", true});
  const std::string input = listing(entries);
  ASSERT_GT(input.size(), 65536u);
  TempDir dir;
  const std::string in = dir.path() + "/in.txt";
  write_file(in, input);
  StreamRun run;
  run.argv = {KORVANEL_BINARY, "in.txt", "out.txt"};
  run.cwd = dir.path();
  run.timeout = milliseconds(5000);
  run.in_child = [in] {
    const int fd = ::open(in.c_str(), O_WRONLY | O_APPEND);
    if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) ::_exit(99);
  };
  const StreamResult result = run_redirected(run);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.status, 55);
  const std::string after = read_file(in).value_or("");
  EXPECT_TRUE(after == input) << after.size() << " bytes, from " << input.size();
  EXPECT_FALSE(fs::exists(dir.path() + "/out.txt"));
  EXPECT_EQ(result.err,
            "korvanel: File already open (error 55): 'in.txt': the same file as standard output\n");
}

// Names that lead to descriptors the program holds: the low numbers a user
// types, and the program's own pipes wherever they are. Each is refused or
// not found, promptly, and neither file is touched.
TEST(OwnDescriptors, AsANameEndPromptlyAndTouchNothing) {
  std::vector<std::string> names = {"/proc/self/fd/3"};
  for (int fd : {3, 4, 5, 6, 7, 200, 201, 202, 203})
    names.push_back("/dev/fd/" + std::to_string(fd));
  for (const bool console : {false, true}) {
    for (const std::string& name : names) {
      // In a terminal the lowest free number takes the terminal itself, which
      // is as good a name as /dev/tty.
      if (console && name.back() == '3' && name.find("/20") == std::string::npos) continue;
      for (const bool as_output : {true, false}) {
        SCOPED_TRACE(name + (as_output ? " as the output" : " as the input") +
                     (console ? ", in a terminal" : ", redirected"));
        TempDir dir;
        const std::string input = listing(kEntries);
        write_file(dir.path() + "/in.txt", input);
        write_file(dir.path() + "/out.txt", "earlier");
        const std::vector<std::string> argv = {KORVANEL_BINARY, as_output ? "in.txt" : name,
                                               as_output ? name : "out.txt"};
        int status = 0;
        if (console) {
          TerminalRun run;
          run.argv = argv;
          run.cwd = dir.path();
          run.stdin_is_terminal = false;
          run.timeout = milliseconds(5000);
          const TerminalResult result = run_in_terminal(run);
          EXPECT_FALSE(result.timed_out);
          status = result.status;
        } else {
          StreamRun run;
          run.argv = argv;
          run.cwd = dir.path();
          run.timeout = milliseconds(5000);
          const StreamResult result = run_redirected(run);
          EXPECT_FALSE(result.timed_out);
          status = result.status;
        }
        EXPECT_NE(status, 0);
        EXPECT_EQ(read_file(dir.path() + "/in.txt"), input);
        EXPECT_EQ(read_file(dir.path() + "/out.txt"), "earlier");
      }
    }
  }
}

}  // namespace
}  // namespace e2e
