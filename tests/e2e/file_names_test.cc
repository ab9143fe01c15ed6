// The program on the real file system: which host file a typed name reaches,
// on trees made for the 8.3 rules and on ordinary Linux trees.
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
#include "support/files.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

using kit::read_file;
using kit::snapshot;
using kit::Tree;
using kit::write_file;
using platform::Fd;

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

}  // namespace
}  // namespace e2e
