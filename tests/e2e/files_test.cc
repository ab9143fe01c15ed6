// The program on the real file system: which host file a typed name reaches,
// what a failed opening or write reports, and the device names.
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

constexpr std::size_t kKeyWidth = 31;
constexpr std::size_t kShownName = 62;     // places for a name in the box
constexpr std::size_t kCommandTail = 126;  // the longest command line taken

// One entry of a listing: its key, and its text either on the key line from
// column 32 on or on the line after it.
struct Entry {
  std::string key;
  std::string text;
  bool text_on_key_line = true;
};

std::string padded_key(const std::string& key) {
  return key + std::string(kKeyWidth - key.size(), ' ');
}

// Each entry is followed by a "%" line that no key is waiting for, so the
// extract is never a plain copy of the input.
std::string listing(const std::vector<Entry>& entries) {
  std::string bytes;
  for (const Entry& entry : entries) {
    if (entry.text_on_key_line)
      bytes += padded_key(entry.key) + entry.text + "\r\n";
    else
      bytes += entry.key + "\r\n" + std::string(kKeyWidth, ' ') + entry.text + "\r\n";
    bytes += "% end of " + entry.key + "\r\n";
  }
  return bytes;
}

// Each entry gives its key line's first 31 columns (the whole line when it is
// shorter) directly followed by its text.
std::string extract(const std::vector<Entry>& entries) {
  std::string bytes;
  for (const Entry& entry : entries)
    bytes += (entry.text_on_key_line ? padded_key(entry.key) : entry.key) + entry.text + "\r\n";
  return bytes;
}

const std::vector<Entry> kEntries = {
    {"ALPHA", "first text", true},
    {"beta-2", "second text, found on the next line", false},
    {"@", "third text", true},
};

// What stream mode has written once the named files' openings have begun: the
// box, its empty line, and each name in upper case at its place in the box.
std::string shown(const std::string& input, const std::string& output = "") {
  return banner_bytes() + upper(input).substr(0, kShownName) + upper(output).substr(0, kShownName);
}

StreamResult run_in(const TempDir& dir, const std::string& input, const std::string& output,
                    std::function<void()> in_child = {}) {
  StreamRun run;
  run.argv = {KORVANEL_BINARY, input, output};
  run.cwd = dir.path();
  run.in_child = std::move(in_child);
  return run_redirected(run);
}

// Root passes every permission check, so a run that must meet one gives root up.
void drop_root() {
  if (::geteuid() != 0) return;
  constexpr uid_t kNobody = 65534;
  if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
    ::_exit(126);
}

// Empty when a run through drop_root() can start the program in `dir` and is
// refused reading `denied`; otherwise the reason why not.
std::string why_permissions_cannot_apply(const std::string& dir, const std::string& denied) {
  std::vector<std::string> listed;  // the program lists every directory down to its own
  for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
    listed.push_back(p.string());
    if (p == p.root_path()) break;
  }
  const pid_t pid = ::fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    drop_root();
    if (::access(KORVANEL_BINARY, X_OK) != 0) ::_exit(1);
    for (const std::string& d : listed)
      if (::access(d.c_str(), R_OK | X_OK) != 0) ::_exit(2);
    const int fd = ::open(denied.c_str(), O_RDONLY);
    ::_exit(fd < 0 && errno == EACCES ? 0 : 3);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status)) return "the permission probe did not end normally";
  switch (WEXITSTATUS(status)) {
    case 0:
      return "";
    case 126:
      return "root cannot switch to user 65534";
    case 1:
      return std::string(KORVANEL_BINARY) + " is not executable by an unprivileged user";
    case 2:
      return dir + " is not reachable by an unprivileged user";
    default:
      return "file permissions are not enforced for this user";
  }
}

// A name as typed: "{dir}" stands for `dir` written with backslashes.
std::string typed_name(std::string name, const std::string& dir) {
  if (const auto at = name.find("{dir}"); at != std::string::npos) {
    std::string backslashed = dir;
    std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
    name.replace(at, 5, backslashed);
  }
  return name;
}

// ---------------------------------------------------------------------------
// Which host file a typed name reaches.

struct Lookup {
  const char* name;
  const char* files;     // created first, each with a listing of its own; blanks between
  const char* input;     // "{dir}" stands for the directory, with backslashes
  const char* output;    // likewise
  const char* read;      // the file whose listing is extracted
  const char* written;   // the file that then holds the extract
  const char* err = "";  // standard error
};

std::vector<Entry> entries_of(const std::string& file) {
  return {{"KEY", "text of " + file, true}, {"NEXT", "more of " + file, false}};
}

void PrintTo(const Lookup& c, std::ostream* os) {
  *os << c.name;
}

class HostLookup : public ::testing::TestWithParam<Lookup> {};

// The run reads the intended file and writes only the intended one: every
// other file keeps its bytes and nothing else appears.
TEST_P(HostLookup, ReachesTheIntendedFiles) {
  const Lookup& c = GetParam();
  TempDir dir;
  std::istringstream files(c.files);
  for (std::string file; files >> file;)
    write_file(dir.path() + "/" + file, listing(entries_of(file)));
  const auto typed = [&](const std::string& name) { return typed_name(name, dir.path()); };
  const std::string input = typed(c.input);
  const std::string output = typed(c.output);
  if (input.size() + 1 + output.size() > kCommandTail)
    GTEST_SKIP() << "the directory " << dir.path() << " makes the command line too long";

  Tree expected = snapshot(dir.path());
  expected[c.written] = extract(entries_of(c.read));
  const StreamResult result = run_in(dir, input, output);

  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(result.err, c.err);
  EXPECT_EQ(snapshot(dir.path()), expected);
}

// Each case: files, input, output typed, the file read, the file written.
const Lookup kLookups[] = {
    {"LowerCaseFindsMixedCase", "Listing.Txt", "listing.txt", "out.txt", "Listing.Txt", "out.txt"},
    {"UpperCaseFindsMixedCase", "Listing.Txt", "LISTING.TXT", "Out.TXT", "Listing.Txt", "Out.TXT"},
    {"LongDirectoryNameAsTyped", "archives-2026/Listing.Txt", "archives-2026/listing.txt",
     "archives-2026/out.txt", "archives-2026/Listing.Txt", "archives-2026/out.txt"},
    {"TwelveCharactersCreateEightPlusThree", "in.txt", "in.txt", "abcdefghijkl", "in.txt",
     "abcdefgh.ijk",
     "korvanel: note: 'abcdefghijkl' was created as 'abcdefgh.ijk' (new file names are cut to "
     "8.3)\n"},
    {"CutNameInAFolder", "sub/in.txt", "sub/in.txt", "sub/abcdefghijkl", "sub/in.txt",
     "sub/abcdefgh.ijk",
     "korvanel: note: 'sub/abcdefghijkl' was created as 'sub/abcdefgh.ijk' (new file names are "
     "cut to 8.3)\n"},
    {"AbsoluteWithDriveAndBackslashes", "in.txt", "C:{dir}\\in.txt", "{dir}\\out.txt", "in.txt",
     "out.txt"},
    {"ExactUpperSpellingRead", "data.txt DATA.TXT", "DATA.TXT", "out.txt", "DATA.TXT", "out.txt"},
    {"ExactLowerSpellingRead", "data.txt DATA.TXT", "data.txt", "out.txt", "data.txt", "out.txt"},
    {"ExactLowerSpellingWritten", "in.txt data.txt DATA.TXT", "in.txt", "data.txt", "in.txt",
     "data.txt"},
    // A name that breaks the rules is reached by its exact spelling first as well.
    {"ExactMixedSpellingOfRuleBreakingName", "data+Set.txt data+set.txt", "data+Set.txt", "out.txt",
     "data+Set.txt", "out.txt"},
    {"ExactLowerSpellingOfRuleBreakingName", "data+Set.txt data+set.txt", "data+set.txt", "out.txt",
     "data+set.txt", "out.txt"},
    // ".." takes the part before it across doubled separators: not a/b.txt.
    {"DoubledSeparatorsAroundDotDot", "b.txt a/b.txt", "a//..//b.txt", "out.txt", "b.txt",
     "out.txt"},
    {"TripledSeparatorsBeforeDotDot", "b.txt a/b.txt", "a///..\\b.txt", "a\\\\..//out.txt", "b.txt",
     "out.txt"},
};

INSTANTIATE_TEST_SUITE_P(Files, HostLookup, ::testing::ValuesIn(kLookups), case_name<Lookup>);

// ---------------------------------------------------------------------------
// Names on ordinary Linux trees: quoted names with blanks, long names that the
// 8.3 cut would confuse, look-alikes of a typed name, working directories whose
// names break the rules, and files reached only by their exact Linux name.

// A working directory deeper than any canonical name could be.
constexpr const char* kDeep =
    "inventory-2026.d/first-level-of-a-deep-tree/second-level-of-a-deep-tree/"
    "third-level-of-a-deep-tree";

struct TreeCase {
  const char* name;
  std::vector<std::string> files;  // created first, each with a listing of its own
  std::string cwd;                 // the run's directory below the tree, "" for the tree
  std::string input;               // "{dir}" stands for the tree, with backslashes
  std::string output;
  int status;           // 0, or the error reported
  std::string read;     // with status 0: the file whose listing is extracted
  std::string written;  // and the file that then holds the extract
};

void PrintTo(const TreeCase& c, std::ostream* os) {
  *os << c.name;
}

class LinuxTree : public ::testing::TestWithParam<TreeCase> {};

// The run reads and writes only the intended files, or fails with the
// intended error and touches nothing.
TEST_P(LinuxTree, ReachesOnlyTheIntendedFiles) {
  const TreeCase& c = GetParam();
  TempDir dir;
  for (const std::string& file : c.files)
    write_file(dir.path() + "/" + file, listing(entries_of(file)));
  const auto typed = [&](const std::string& name) { return typed_name(name, dir.path()); };

  Tree expected = snapshot(dir.path());
  if (c.status == 0) expected[c.written] = extract(entries_of(c.read));
  StreamRun run;
  run.argv = {KORVANEL_BINARY, typed(c.input), typed(c.output)};
  run.cwd = c.cwd.empty() ? dir.path() : dir.path() + "/" + c.cwd;
  ASSERT_GT(run.cwd.size(), c.cwd == kDeep ? 120u : 0u);
  const StreamResult result = run_redirected(run);

  EXPECT_EQ(result.status, c.status) << result.out;
  if (c.status == 0)  // at most a note, such as the cut name's (the diagnostics tests hold them)
    EXPECT_EQ(std::regex_replace(result.err, std::regex("korvanel: note: [^\n]*\n"), ""), "");
  else
    EXPECT_NE(result.err.find("(error " + std::to_string(c.status) + ")"), std::string::npos)
        << result.err;
  EXPECT_EQ(snapshot(dir.path()), expected);
}

const std::string kDeepIn = std::string(kDeep) + "/in.txt";
const std::string kDeepOut = std::string(kDeep) + "/out.txt";

const TreeCase kTreeCases[] = {
    // One argument, one name: the files the split halves would name stay as they are.
    {"QuotedInputWithBlank",
     {"data", "2026.txt", "my list.txt"},
     "",
     "my list.txt",
     "out.txt",
     0,
     "my list.txt",
     "out.txt"},
    {"QuotedInputBeyond83",
     {"data", "2026.txt", "data 2026.txt"},
     "",
     "data 2026.txt",
     "out.txt",
     0,
     "data 2026.txt",
     "out.txt"},
    {"QuotedInputMissing", {"my", "list.txt"}, "", "my list.txt", "list.txt", 53, "", ""},
    {"QuotedInputBeyond83Missing",
     {"data", "2026.txt"},
     "",
     "data 2026.txt",
     "out.txt",
     64,
     "",
     ""},
    {"QuotedOutputWithBlank",
     {"in.txt", "my", "out.txt"},
     "",
     "in.txt",
     "my out.txt",
     0,
     "in.txt",
     "my out.txt"},
    // A cut part never reaches a sibling that cuts to the same 8.3 form.
    {"CutOutputDirectoryMissesSibling",
     {"in.txt", "archives-2026/new.txt"},
     "",
     "in.txt",
     "archives-2099/new.txt",
     76,
     "",
     ""},
    {"CutInputMissesSibling", {"archives-2026"}, "", "archives-2099", "out.txt", 53, "", ""},
    {"CutOutputDirectoryAsSpelled",
     {"in.txt", "archives-2026/new.txt"},
     "",
     "in.txt",
     "ARCHIVES-2026/NEW.TXT",
     0,
     "in.txt",
     "archives-2026/new.txt"},
    // Working directories whose names break the rules, or are deep.
    {"DottedDirectoryRelative",
     {"annabelle.smith/in.txt"},
     "annabelle.smith",
     "in.txt",
     "out.txt",
     0,
     "annabelle.smith/in.txt",
     "annabelle.smith/out.txt"},
    {"DottedDirectoryAbsolute",
     {"top.txt", "annabelle.smith/in.txt"},
     "annabelle.smith",
     "{dir}\\top.txt",
     "out.txt",
     0,
     "top.txt",
     "annabelle.smith/out.txt"},
    {"DottedDirectoryAbsoluteByExactName",
     {"annabelle.smith/in.txt"},
     "annabelle.smith",
     "{dir}\\annabelle.smith\\in.txt",
     "out.txt",
     0,
     "annabelle.smith/in.txt",
     "annabelle.smith/out.txt"},
    {"DottedDirectoryAbsoluteNewFile",
     {"annabelle.smith/in.txt"},
     "annabelle.smith",
     "in.txt",
     "{dir}\\annabelle.smith\\out.txt",
     64,
     "",
     ""},
    {"ForbiddenCharacterDirectoryRelative",
     {"a+b/in.txt"},
     "a+b",
     "in.txt",
     "out.txt",
     0,
     "a+b/in.txt",
     "a+b/out.txt"},
    {"ForbiddenCharacterDirectoryAbsolute",
     {"top.txt", "a+b/in.txt"},
     "a+b",
     "{dir}\\top.txt",
     "out.txt",
     0,
     "top.txt",
     "a+b/out.txt"},
    {"DeepDirectoryRelative", {kDeepIn}, kDeep, "in.txt", "out.txt", 0, kDeepIn, kDeepOut},
    {"DeepDirectoryAbsolute",
     {"top.txt", kDeepIn},
     kDeep,
     "{dir}\\top.txt",
     "out.txt",
     0,
     "top.txt",
     kDeepOut},
    {"DeepDirectoryAbsoluteByExactName",
     {kDeepIn},
     kDeep,
     "{dir}\\" + std::string(kDeep) + "\\in.txt",
     "out.txt",
     0,
     kDeepIn,
     kDeepOut},
    // Long Linux names reached by their exact name, in any case.
    {"LongNameRead",
     {"inventory-2026.txt"},
     "",
     "inventory-2026.txt",
     "out.txt",
     0,
     "inventory-2026.txt",
     "out.txt"},
    {"UnderscoreNameReadInOtherCase",
     {"stock_list.txt"},
     "",
     "STOCK_LIST.TXT",
     "out.txt",
     0,
     "stock_list.txt",
     "out.txt"},
    {"TwoDotNameRead",
     {"report.final.txt"},
     "",
     "report.final.txt",
     "out.txt",
     0,
     "report.final.txt",
     "out.txt"},
    {"LongNameAsExistingOutput",
     {"in.txt", "stock_list.txt"},
     "",
     "in.txt",
     "stock_list.txt",
     0,
     "in.txt",
     "stock_list.txt"},
    {"LongNameMissing", {"inventory-2026.txt"}, "", "inventory-2099.txt", "out.txt", 64, "", ""},
    {"LongNameNewOutput", {"in.txt"}, "", "in.txt", "stock_list.txt", 64, "", ""},
    // A look-alike, whose own longer name cuts to what was typed, is never the
    // file: it keeps its bytes and the typed name is created or missing.
    {"BackupLookAlikeKept",
     {"in.txt", "out.txt~"},
     "",
     "in.txt",
     "out.txt",
     0,
     "in.txt",
     "out.txt"},
    {"OldLookAlikeKept",
     {"in.txt", "out.txt-old", "out.txtbak"},
     "",
     "in.txt",
     "OUT.TXT",
     0,
     "in.txt",
     "OUT.TXT"},
    {"LongLookAlikeKept",
     {"in.txt", "abcdefghijklmnop"},
     "",
     "in.txt",
     "abcdefgh.ijk",
     0,
     "in.txt",
     "abcdefgh.ijk"},
    {"InputLookAlikeNotRead", {"list.txt-2019"}, "", "list.txt", "x.txt", 53, "", ""},
    {"LookAlikeDirectoryNotEntered",
     {"in.txt", "backup.old-2019/out.txt"},
     "",
     "in.txt",
     "backup.old/out.txt",
     76,
     "",
     ""},
    // What a typed name still reaches beside its look-alikes.
    {"CutOutputReachesItsOwnSpelling",
     {"in.txt", "abcdefgh.ijk", "abcdefghijklzz"},
     "",
     "in.txt",
     "abcdefghijklmnop",
     0,
     "in.txt",
     "abcdefgh.ijk"},
    {"LongNameAsTypedBesideItsCut",
     {"in.txt", "abcdefgh.ijk", "abcdefghijklmnop"},
     "",
     "in.txt",
     "ABCDEFGHIJKLMNOP",
     0,
     "in.txt",
     "abcdefghijklmnop"},
    {"CaseInsensitiveBesideLookAlike",
     {"Listing.Txt", "listing.txt~"},
     "",
     "LISTING.TXT",
     "out.txt",
     0,
     "Listing.Txt",
     "out.txt"},
    {"LongNameTwiceIsTheSameFile",
     {"report.final.txt"},
     "",
     "report.final.txt",
     "Report.Final.txt",
     55,
     "",
     ""},
};

INSTANTIATE_TEST_SUITE_P(Files, LinuxTree, ::testing::ValuesIn(kTreeCases), case_name<TreeCase>);

// The working directory is used through the handle the process holds on it:
// relative names work even where its path cannot be walked from the root.
TEST(WorkingDirectory, ReachedWhereItsPathCannotBeWalked) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can enter a directory and then lose the right";
  TempDir dir;
  const fs::path work = fs::path(dir.path()) / "closed" / "work";
  write_file((work / "in.txt").string(), listing(kEntries));
  fs::permissions(work, fs::perms::all);
  fs::permissions(dir.path(), fs::perms(0755));
  fs::permissions(work.parent_path(), fs::perms::none);
  StreamRun run;
  run.argv = {KORVANEL_BINARY, "in.txt", "out.txt"};
  run.cwd = work.string();
  run.in_child = drop_root;
  const StreamResult result = run_redirected(run);
  fs::permissions(work.parent_path(), fs::perms(0755));
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(read_file((work / "out.txt").string()), extract(kEntries));
}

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
