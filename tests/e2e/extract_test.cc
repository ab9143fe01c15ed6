// The extraction on the real program: the bytes a redirected run writes, what a
// terminal shows, what the output file holds, and how a stop by signal ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/banner.h"
#include "e2e/pty_harness.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;
using Files = std::map<std::string, std::string>;  // name in the directory -> contents

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string source_file(const std::string& relative) {
  const std::string path = std::string(KORVANEL_SOURCE_DIR) + "/" + relative;
  std::optional<std::string> bytes = read_file(path);
  if (!bytes) ADD_FAILURE() << "cannot read " << path;
  return bytes.value_or("");
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

void make_files(const TempDir& dir, const Files& files) {
  for (const auto& [name, bytes] : files) write_file(dir.path() + "/" + name, bytes);
}

// Every entry of the directory with its contents: shows at once what was
// created, what was left out and what was changed.
Files files_in(const TempDir& dir) {
  Files files;
  for (const std::string& name : dir.entries())
    files[name] = read_file(dir.path() + "/" + name).value_or("<unreadable>");
  return files;
}

// Lines as the program reads them: a CR ends one, together with an LF right
// after it, and bytes after the last line end make one more.
int count_lines(std::string_view bytes) {
  int lines = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\r') continue;
    ++lines;
    if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    start = i + 1;
  }
  return start < bytes.size() ? lines + 1 : lines;
}

// A whole number below 10,000,000 in its printed form: the sign place, the
// digits and a trailing space.
std::string number_form(int n) {
  return " " + std::to_string(n) + " ";
}

const std::string kProgress = "lines processed = ";

std::string progress_text(int n) {
  return kProgress + number_form(n);
}

// A key line that holds its own text from column 32 on. Its extract is the
// whole line with its line end, so the extract of such lines is the lines.
std::string entry_line(int n) {
  std::string key = "ENTRY-" + std::to_string(n) + " key";
  key.resize(31, ' ');
  return key + "text of entry " + std::to_string(n) + "\r\n";
}

std::string entry_lines(int first, int last) {
  std::string lines;
  for (int n = first; n <= last; ++n) lines += entry_line(n);
  return lines;
}

// Standard output of a redirected run, built item by item from the printing
// rules: every byte one column of an 80-column display, and an item that would
// pass column 80 starts a new line unless the line is still empty.
class Stream {
 public:
  static constexpr std::size_t kWidth = 80;

  Stream& item(std::string_view text) {
    const std::size_t used = column_ - 1;
    if (used != 0 && (used > kWidth || text.size() > kWidth - used)) line_end();
    bytes_ += text;
    column_ += text.size();
    return *this;
  }
  Stream& line(std::string_view text) { return item(text).line_end(); }
  Stream& line_end() {
    bytes_ += "\r\n";
    column_ = 1;
    return *this;
  }
  // The box and its empty line, from an empty line of the stream.
  Stream& banner() {
    for (const std::string& box_line : banner_lines()) line(box_line);
    return line("");
  }
  // The progress items after the lines first to last, one after the other:
  // placing the cursor moves nothing in a stream.
  Stream& progress(int first, int last) {
    for (int n = first; n <= last; ++n) item(kProgress).item(number_form(n));
    return *this;
  }
  // The error report bypasses the printing; it starts and ends with a line end.
  // The second group of the address is the fixed number of the failing call.
  Stream& report(std::string_view message, std::string_view site) {
    bytes_ += "\r\n" + std::string(message) +
              " in line No line number in module KORVANEL at address 1C4A:" + std::string(site) +
              "\r\n";
    column_ = 1;
    return *this;
  }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
  std::size_t column_ = 1;
};

// Call sites of the utility whose numbers a report shows; users rely on them.
constexpr char kSiteOpenInput[] = "0030";
constexpr char kSiteOpenOutput[] = "0048";
constexpr char kSiteReadLine[] = "0058";

template <typename Case>
std::string case_name(const ::testing::TestParamInfo<Case>& param) {
  return param.param.name;
}

// ---------------------------------------------------------------------------
// Redirected standard output: golden bytes.

struct StreamScenario {
  Files before;  // made in the working directory first
  std::vector<std::string> args;
  std::string out;
  int status;
  Files after;      // the whole directory afterwards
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
  return {{},          {"missing.txt", "out.txt"},
          out.bytes(), 53,
          {},          "korvanel: File not found (error 53): MISSING.TXT\n"};
}

// The output is refused before it is touched, so the input keeps every byte.
StreamScenario same_file_twice() {
  const std::string input = entry_lines(1, 3);
  Stream out;
  out.banner().item("IN.TXT").item("IN.TXT");
  out.report("File already open", kSiteOpenOutput);
  return {{{"in.txt", input}}, {"in.txt", "in.txt"},
          out.bytes(),         55,
          {{"in.txt", input}}, "korvanel: File already open (error 55): IN.TXT\n"};
}

// The line after three good ones is too long to read. What was extracted stays,
// down to the pending key without its line end, and nothing is added to it.
StreamScenario overlong_line() {
  const std::string good = entry_lines(1, 2) + "KEY-3 waits for text\r\n";
  const std::string input = good + std::string(40000, 'x') + "\r\n" + entry_line(4);
  Stream out;
  out.banner().item("LONG.TXT").item("OUT.TXT").progress(1, 3);
  out.report("Illegal function call", kSiteReadLine);
  return {{{"long.txt", input}},
          {"long.txt", "out.txt"},
          out.bytes(),
          5,
          {{"long.txt", input}, {"out.txt", entry_lines(1, 2) + "KEY-3 waits for text"}},
          "korvanel: Illegal function call (error 5): LONG.TXT\n"};
}

const StreamCase kStreamCases[] = {
    {"SampleListing", sample_listing}, {"EmptyInput", empty_input},
    {"MissingInput", missing_input},   {"SameFileTwice", same_file_twice},
    {"OverlongLine", overlong_line},
};

class RedirectedRun : public ::testing::TestWithParam<StreamCase> {};

TEST_P(RedirectedRun, WritesExactBytesAndFiles) {
  const StreamScenario s = GetParam().make();
  TempDir dir;
  make_files(dir, s.before);
  StreamRun run;
  run.argv = {KORVANEL_BINARY};
  run.argv.insert(run.argv.end(), s.args.begin(), s.args.end());
  run.cwd = dir.path();
  const StreamResult result = run_redirected(run);

  EXPECT_EQ(result.out, s.out);
  EXPECT_EQ(result.err, s.err);
  EXPECT_EQ(result.status, s.status);
  EXPECT_EQ(files_in(dir), s.after);
}

INSTANTIATE_TEST_SUITE_P(Extract, RedirectedRun, ::testing::ValuesIn(kStreamCases),
                         case_name<StreamCase>);

// ---------------------------------------------------------------------------
// A terminal emulator of 80 by 25 that starts empty with the cursor at the top:
// the box takes rows 1-7, row 8 is its empty line, and row 9 is the row below
// the box where the progress line and any message go.

class Cells {
 public:
  static constexpr int kRows = 25;
  static constexpr int kCols = 80;

  Cells() : rows_(kRows, std::u32string(kCols, U' ')) {
    const std::vector<std::string> box = banner_lines();
    for (std::size_t i = 0; i < box.size(); ++i) put(static_cast<int>(i) + 1, 1, box[i]);
  }

  // Overwrites the cells from row, col on, within the row.
  Cells& put(int row, int col, const std::string& cp437) {
    const std::u32string text = glyphs(cp437);
    std::u32string& line = rows_.at(static_cast<std::size_t>(row - 1));
    for (std::size_t i = 0; i < text.size() && static_cast<std::size_t>(col - 1) + i < line.size();
         ++i)
      line[static_cast<std::size_t>(col - 1) + i] = text[i];
    return *this;
  }

  std::vector<std::string> utf8_rows() const {
    std::vector<std::string> out;
    for (const std::u32string& row : rows_) out.push_back(utf8(row));
    return out;
  }

 private:
  std::vector<std::u32string> rows_;
};

constexpr int kInputRow = 5;   // "Input file  :" in the box
constexpr int kOutputRow = 6;  // "Output file :"
constexpr int kNameCol = 17;
constexpr int kBelowBox = 9;

void expect_handed_back(const TerminalResult& result) {
  EXPECT_TRUE(result.cursor_visible);
  EXPECT_TRUE(result.echo());
  EXPECT_TRUE(result.canonical());
  EXPECT_TRUE(result.autowrap.value_or(true));
  EXPECT_EQ(result.scroll_region, std::nullopt);
}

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
  write_file(dir.path() + "/Listing.txt", s.input);
  TerminalRun run;
  run.argv = {KORVANEL_BINARY, "Listing.txt", "Extract.txt"};
  run.cwd = dir.path();
  const TerminalResult result = run_in_terminal(run);

  Cells cells;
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

constexpr char kPrompt[] = "Hit any key to return to system";

struct MissingCase {
  const char* name;
  bool stdin_is_terminal;
  int cursor_row;  // at the end, column 1
};

void PrintTo(const MissingCase& c, std::ostream* os) {
  *os << c.name;
}

const MissingCase kMissingCases[] = {
    // The prompt starts with a line end, which leaves row 12 empty, and ends
    // with one once the key has come.
    {"PromptWaitsForKey", true, 14},
    // Without the terminal as input there is no prompt and nothing to wait for.
    {"NoPromptWithoutTerminalInput", false, 12},
};

class MissingInputOnTerminal : public ::testing::TestWithParam<MissingCase> {};

// The trap's line below the box, an empty row, the report with the address of
// the opening that failed, and the prompt only when a key can answer it.
TEST_P(MissingInputOnTerminal, TrapLineReportAndPrompt) {
  const MissingCase& c = GetParam();
  TempDir dir;
  TerminalRun run;
  run.argv = {KORVANEL_BINARY, "missing.txt", "out.txt"};
  run.cwd = dir.path();
  run.stdin_is_terminal = c.stdin_is_terminal;
  if (c.stdin_is_terminal) {
    // Well after the prompt's short pause, and again until the program ends.
    Action key;
    key.when_shown = kPrompt;
    key.delay = milliseconds(600);
    key.keys = "k";
    key.repeat = milliseconds(300);
    run.actions = {key};
  }
  run.timeout = milliseconds(8000);
  const TerminalResult result = run_in_terminal(run);

  Cells cells;
  cells.put(kInputRow, kNameCol, "MISSING.TXT");
  cells.put(kBelowBox, 1, "File MISSING.TXT not found.");
  cells.put(
      kBelowBox + 2, 1,
      std::string("File not found in line No line number in module KORVANEL at address 1C4A:") +
          kSiteOpenInput);
  if (c.stdin_is_terminal) {
    cells.put(kBelowBox + 4, 1, kPrompt);
    // Still running well after the prompt showed: it waited for the key.
    ASSERT_EQ(result.actions.size(), 1u);
    EXPECT_TRUE(result.actions[0].fired);
  }
  EXPECT_EQ(result.status, 53);
  EXPECT_EQ(result.screen, cells.utf8_rows());
  EXPECT_EQ(result.cursor_row, c.cursor_row);
  EXPECT_EQ(result.cursor_col, 1);
  expect_handed_back(result);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Extract, MissingInputOnTerminal, ::testing::ValuesIn(kMissingCases),
                         case_name<MissingCase>);

// ---------------------------------------------------------------------------
// Stops by signal while the input is slow: a FIFO fed a line at a time.

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0)
      bytes.remove_prefix(static_cast<std::size_t>(n));
    else if (n < 0 && errno != EINTR)
      return;
  }
}

// Lines written into a FIFO one at a time, a little apart, as a slow producer
// writes them. The FIFO is held open for reading and writing, so that opening
// it waits for nobody and the program never sees the input end while this is
// alive; the program can only be stopped.
class SlowFeed {
 public:
  SlowFeed(const std::string& path, std::vector<std::string> lines) {
    if (::mkfifo(path.c_str(), 0600) != 0) {
      ADD_FAILURE() << "mkfifo " << path << ": " << std::strerror(errno);
      return;
    }
    fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) {
      ADD_FAILURE() << "open " << path << ": " << std::strerror(errno);
      return;
    }
    feeder_ = std::thread([this, lines = std::move(lines)] {
      for (const std::string& line : lines) {
        std::this_thread::sleep_for(milliseconds(30));
        if (done_) return;
        write_all(fd_, line);
      }
    });
  }
  ~SlowFeed() {
    done_ = true;
    if (feeder_.joinable()) feeder_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  SlowFeed(const SlowFeed&) = delete;
  SlowFeed& operator=(const SlowFeed&) = delete;

 private:
  int fd_ = -1;
  std::atomic<bool> done_{false};
  std::thread feeder_;
};

// How long the program is given to go from showing a count to waiting for the
// next line; the stop is meant to reach it while it waits.
constexpr milliseconds kSettle{100};

// Five key lines with their text: together shorter than one 512-byte file
// buffer, so they reach the file only if the stop writes the buffer out.
constexpr int kFed = 5;

std::vector<std::string> fed_lines() {
  std::vector<std::string> lines;
  for (int n = 1; n <= kFed; ++n) lines.push_back(entry_line(n));
  return lines;
}

TEST(SignalStop, InterruptInTerminalKeepsExtractAndHandsBack) {
  TempDir dir;
  SlowFeed feed(dir.path() + "/feed.txt", fed_lines());
  TerminalRun run;
  run.argv = {KORVANEL_BINARY, "feed.txt", "out.txt"};
  run.cwd = dir.path();
  // A moment after the last count shows, when the program waits for more input.
  Action interrupt;
  interrupt.when_shown = progress_text(kFed);
  interrupt.delay = kSettle;
  interrupt.signal = SIGINT;
  run.actions = {interrupt};
  run.timeout = milliseconds(8000);
  const TerminalResult result = run_in_terminal(run);

  ASSERT_EQ(result.actions.size(), 1u);
  EXPECT_TRUE(result.actions[0].fired);
  // The program had the terminal to itself when the signal came.
  EXPECT_EQ(result.actions[0].modes.c_lflag & (ECHO | ICANON), 0u);
  EXPECT_EQ(result.status, 128 + SIGINT);
  expect_handed_back(result);
  EXPECT_EQ(read_file(dir.path() + "/out.txt"), entry_lines(1, kFed));
}

// Starts the program with standard output to a file, standard input and error
// on /dev/null and no controlling terminal; gives its pid, or -1.
pid_t start_redirected(const std::vector<std::string>& args, const std::string& cwd,
                       const std::string& stdout_path) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const int out = ::open(stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  const pid_t pid = out < 0 || null < 0 ? -1 : ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls here: the feeding thread may hold a lock.
    ::setsid();
    ::dup2(null, 0);
    ::dup2(out, 1);
    ::dup2(null, 2);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s = 1; s < NSIG; ++s) ::signal(s, SIG_DFL);
    if (::chdir(cwd.c_str()) == 0) ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  if (pid < 0) ADD_FAILURE() << "cannot start the program: " << std::strerror(errno);
  if (out >= 0) ::close(out);
  if (null >= 0) ::close(null);
  return pid;
}

// Whether the program has not ended yet; an ended one is left to be reaped.
bool running(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0;
}

// Waits for the program to end; kills it at the deadline. Gives the exit
// status, or 128 + the signal that ended it, and whether it had to be killed.
std::pair<int, bool> wait_for(pid_t pid, Clock::time_point deadline) {
  int wstatus = 0;
  bool killed = false;
  for (;;) {
    const pid_t r = ::waitpid(pid, &wstatus, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) return {-1, killed};
    if (!killed && Clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      killed = true;
    }
    std::this_thread::sleep_for(milliseconds(2));
  }
  const int status = WIFEXITED(wstatus)     ? WEXITSTATUS(wstatus)
                     : WIFSIGNALED(wstatus) ? 128 + WTERMSIG(wstatus)
                                            : -1;
  return {status, killed};
}

// What a redirected run writes up to the progress after the last fed line.
Stream fed_and_shown() {
  Stream shown;
  shown.banner().item("FEED.TXT").item("OUT.TXT").progress(1, kFed);
  return shown;
}

// Sends SIGTERM a moment after standard output holds `shown`, then waits for
// the end: the status, and whether the program had to be killed.
std::pair<int, bool> terminate_once_shown(pid_t pid, const std::string& stdout_path,
                                          const Stream& shown) {
  const auto deadline = Clock::now() + milliseconds(8000);
  while (read_file(stdout_path).value_or("").size() < shown.bytes().size() &&
         Clock::now() < deadline && running(pid))
    std::this_thread::sleep_for(milliseconds(5));
  std::this_thread::sleep_for(kSettle);
  ::kill(pid, SIGTERM);
  return wait_for(pid, deadline + milliseconds(2000));
}

TEST(SignalStop, TerminateInStreamKeepsExtract) {
  TempDir dir;
  SlowFeed feed(dir.path() + "/feed.txt", fed_lines());
  TempDir stdout_dir;
  const std::string stdout_path = stdout_dir.path() + "/stdout";
  const pid_t pid =
      start_redirected({KORVANEL_BINARY, "feed.txt", "out.txt"}, dir.path(), stdout_path);
  ASSERT_GT(pid, 0);

  const Stream shown = fed_and_shown();
  const auto [status, killed] = terminate_once_shown(pid, stdout_path, shown);

  EXPECT_FALSE(killed);
  EXPECT_EQ(status, 128 + SIGTERM);
  const std::string all_out = read_file(stdout_path).value_or("");
  EXPECT_EQ(all_out.substr(0, shown.bytes().size()), shown.bytes());
  EXPECT_EQ(read_file(dir.path() + "/out.txt"), entry_lines(1, kFed));
}

// The output is a pipe as well: what waits in the output buffer when the stop
// comes still goes down the pipe, to a reader that is there.
TEST(SignalStop, TerminateWritesOutTheBufferIntoAnOutputPipe) {
  TempDir dir;
  SlowFeed feed(dir.path() + "/feed.txt", fed_lines());
  const std::string out_fifo = dir.path() + "/out.txt";
  ASSERT_EQ(::mkfifo(out_fifo.c_str(), 0600), 0);
  std::string received;
  std::thread reader([&] {
    const int fd = ::open(out_fifo.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(fd, chunk, sizeof chunk)) > 0)
      received.append(chunk, static_cast<std::size_t>(n));
    ::close(fd);
  });
  TempDir stdout_dir;
  const std::string stdout_path = stdout_dir.path() + "/stdout";
  const pid_t pid =
      start_redirected({KORVANEL_BINARY, "feed.txt", "out.txt"}, dir.path(), stdout_path);
  ASSERT_GT(pid, 0);

  const auto [status, killed] = terminate_once_shown(pid, stdout_path, fed_and_shown());
  reader.join();

  EXPECT_FALSE(killed);
  EXPECT_EQ(status, 128 + SIGTERM);
  EXPECT_EQ(received, entry_lines(1, kFed));
}

// Input that never ends a line: NUL bytes are dropped and do not count toward
// the line limit, so only a stop can end the run, and it must do so at once.
struct EndlessCase {
  const char* name;
  std::string input;  // the input name, in the working directory or absolute
  std::string shown;  // the input name as the box shows it
  int keyed_lines;    // entry lines before the NUL bytes
};

void PrintTo(const EndlessCase& c, std::ostream* os) {
  *os << c.name;
}

const EndlessCase kEndless[] = {
    {"DevZero", "/dev/zero", "/DEV/ZERO", 0},
    // 20 GiB of which only the first lines take space on the disk.
    {"SparseFile", "sparse.txt", "SPARSE.TXT", 3},
};

constexpr milliseconds kStopWithin{1000};

class EndlessInput : public ::testing::TestWithParam<EndlessCase> {
 protected:
  void SetUp() override {
    const EndlessCase& c = GetParam();
    if (c.input == "/dev/zero") return;
    const std::string path = dir_.path() + "/" + c.input;
    write_file(path, entry_lines(1, c.keyed_lines));
    if (::truncate(path.c_str(), off_t{20} << 30) != 0)
      GTEST_SKIP() << "no room for a sparse file: " << std::strerror(errno);
  }
  TempDir dir_;
};

TEST_P(EndlessInput, TerminateInStreamEndsAtOnceAndKeepsExtract) {
  const EndlessCase& c = GetParam();
  TempDir stdout_dir;
  const std::string stdout_path = stdout_dir.path() + "/stdout";
  const pid_t pid =
      start_redirected({KORVANEL_BINARY, c.input, "out.txt"}, dir_.path(), stdout_path);
  ASSERT_GT(pid, 0);
  Stream shown;
  shown.banner().item(c.shown).item("OUT.TXT");
  if (c.keyed_lines > 0) shown.progress(1, c.keyed_lines);

  const auto deadline = Clock::now() + milliseconds(8000);
  while (read_file(stdout_path).value_or("").size() < shown.bytes().size() &&
         Clock::now() < deadline && running(pid))
    std::this_thread::sleep_for(milliseconds(5));
  std::this_thread::sleep_for(kSettle);
  ASSERT_TRUE(running(pid)) << "the program ended on its own";
  ::kill(pid, SIGTERM);
  const auto [status, killed] = wait_for(pid, Clock::now() + kStopWithin);

  EXPECT_FALSE(killed) << "SIGTERM was not acted on within " << kStopWithin.count() << " ms";
  EXPECT_EQ(status, 128 + SIGTERM);
  EXPECT_EQ(read_file(stdout_path).value_or("").substr(0, shown.bytes().size()), shown.bytes());
  EXPECT_EQ(read_file(dir_.path() + "/out.txt"), entry_lines(1, c.keyed_lines));
}

TEST_P(EndlessInput, CtrlCInTerminalEndsAtOnceAndHandsBack) {
  const EndlessCase& c = GetParam();
  TerminalRun run;
  run.argv = {KORVANEL_BINARY, c.input, "out.txt"};
  run.cwd = dir_.path();
  Action interrupt;
  // The box is shown before the output opens; the counts may still wait for
  // the next frame.
  interrupt.when_shown = "OUT.TXT";
  interrupt.delay = kSettle;
  interrupt.keys = "\x03";
  run.actions = {interrupt};
  run.timeout = milliseconds(6000);
  const TerminalResult result = run_in_terminal(run);

  ASSERT_EQ(result.actions.size(), 1u);
  ASSERT_TRUE(result.actions[0].fired);
  EXPECT_FALSE(result.timed_out);
  EXPECT_LT(result.elapsed - result.actions[0].at, kStopWithin);
  EXPECT_EQ(result.status, 128 + SIGINT);
  expect_handed_back(result);
  EXPECT_EQ(read_file(dir_.path() + "/out.txt"), entry_lines(1, c.keyed_lines));
}

INSTANTIATE_TEST_SUITE_P(SignalStop, EndlessInput, ::testing::ValuesIn(kEndless),
                         case_name<EndlessCase>);

}  // namespace
}  // namespace e2e
