#include "rt/names.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "rt/memory_filesystem.h"

namespace rt {
namespace {

using testing::MemoryFileSystem;

// A tree below a working directory of a user's home.
MemoryFileSystem home_tree() {
  MemoryFileSystem fs;
  fs.cwd = "/home/ann/work";
  fs.add_dir("/home/ann/work");
  return fs;
}

// The canonical name, or the error number as text.
std::string canonical_or_code(Text name, FileSystem& fs) {
  Errors errors;
  try {
    return canonical_name(name, errors, fs);
  } catch (const Raised& raised) {
    return std::to_string(raised.code);
  }
}

TEST(CanonicalName, NamesAndErrors) {
  const std::string work = "C:\\HOME\\ANN\\WORK\\";
  // From the root, "C:" plus a rest of 127 characters is the longest name.
  const std::string deep = "\\" + [] {
    std::string parts;
    for (int i = 0; i < 13; ++i) parts += "ABCDEFGH\\";
    return parts;
  }();
  std::string deep_cwd, deep_upper;
  for (int i = 0; i < 6; ++i) {
    deep_cwd += "/inventory-2026.d-part" + std::to_string(i);
    deep_upper += "\\INVENTORY-2026.D-PART" + std::to_string(i);
  }
  struct Case {
    const char* cwd;
    std::string name;
    std::string expected;
  };
  const Case cases[] = {
      {"/home/ann/work", "listing.txt", work + "LISTING.TXT"},
      {"/home/ann/work", "LISTING.TXT", work + "LISTING.TXT"},
      {"/home/ann/work", "c:Listing.Txt", work + "LISTING.TXT"},
      {"/home/ann/work", ".\\listing.txt", work + "LISTING.TXT"},
      {"/home/ann/work", "sub\\..\\listing.txt", work + "LISTING.TXT"},
      {"/home/ann/work", "..\\work\\listing.txt", work + "LISTING.TXT"},
      {"/home/ann/work", "c:\\data\\in.txt", "C:\\DATA\\IN.TXT"},
      {"/home/ann/work", "/data/in.txt", "C:/DATA/IN.TXT"},
      {"/home/ann/work", "\\data/in.txt", "C:\\DATA/IN.TXT"},
      // 8.3 cutting.
      {"/home/ann/work", "abcdefghijkl", work + "ABCDEFGH.IJK"},
      {"/home/ann/work", "abcdefghijklmnop", work + "ABCDEFGH.IJK"},
      {"/home/ann/work", "notes.text", work + "NOTES.TEX"},
      {"/home/ann/work", "abcdefghi.txt", "64"},
      {"/home/ann/work", "A.B.C", "64"},
      {"/home/ann/work", "name.", work + "NAME."},
      // Dot parts.
      {"/home/ann/work", ".", work},
      {"/home/ann/work", "..", "C:\\HOME\\ANN\\"},
      {"/home/ann/work", "sub\\.", work + "SUB\\"},
      {"/home/ann/work", "..\\..\\..\\x", "C:\\X"},
      {"/home/ann/work", "..\\..\\..\\..\\x", "64"},
      {"/home/ann/work", "\\..", "64"},
      {"/home/ann/work", "...", "64"},
      {"/home/ann/work", ".profile", "64"},
      {"/home/ann/work", "..x", "64"},
      {"/home/ann/work", "name..", "64"},
      // Separators in a row stay; ".." skips over them to the part before.
      {"/home/ann/work", "a\\\\b", work + "A\\\\B"},
      {"/home/ann/work", "\\\\x", "C:\\\\X"},
      {"/home/ann/work", "a\\b\\\\..\\c", work + "A\\C"},
      {"/home/ann/work", "a//..//b.txt", work + "/B.TXT"},
      {"/home/ann/work", "a///..//b.txt", work + "/B.TXT"},
      {"/home/ann/work", "\\\\..", "64"},
      // Wildcards only outside the last part.
      {"/home/ann/work", "*.txt", "64"},
      {"/home/ann/work", "data?", "64"},
      {"/home/ann/work", "notes.txt*", "64"},
      {"/home/ann/work", "dir*\\file.txt", work + "DIR*\\FILE.TXT"},
      {"/home/ann/work", "dir*\\..", work},
      // Characters.
      {"/home/ann/work", "my file.txt", work + "MY FILE.TXT"},
      {"/home/ann/work", "notes ", work + "NOTES "},
      {"/home/ann/work", "a.tx ", work + "A.TX "},
      {"/home/ann/work", "caf\x82.txt", work + "CAF\x82.TXT"},
      {"/home/ann/work", "a\tb", "64"},
      {"/home/ann/work", std::string("a\0b", 3), "64"},
      {"/home/ann/work", "a+b", "64"},
      {"/home/ann/work", "a,b", "64"},
      {"/home/ann/work", "ab:c", "64"},
      {"/home/ann/work", "a;b", "64"},
      {"/home/ann/work", "a<b", "64"},
      {"/home/ann/work", "a=b", "64"},
      {"/home/ann/work", "a>b", "64"},
      {"/home/ann/work", "a[b", "64"},
      {"/home/ann/work", "a]b", "64"},
      {"/home/ann/work", "a|b", "64"},
      {"/home/ann/work", "a\"b", "64"},
      // Drives.
      {"/home/ann/work", "c:", work},
      {"/home/ann/work", "C:", work},
      {"/home/ann/work", "D:", "68"},
      {"/home/ann/work", "d:x", "68"},
      {"/home/ann/work", "a:\\x", "68"},
      {"/home/ann/work", "1:x", "68"},
      {"/home/ann/work", "d:\\a.b.c", "64"},
      {nullptr, "x", "68"},
      {nullptr, "\\x", "C:\\X"},
      // The working directory is taken as the host gives it, in upper case.
      {"/", "x", "C:\\X"},
      {"/home/ann/archives-2026", "x", "C:\\HOME\\ANN\\ARCHIVES-2026\\X"},
      {"/home/annabelle.smith", "in.txt", "C:\\HOME\\ANNABELLE.SMITH\\IN.TXT"},
      {"/srv/a.b.c", "x", "C:\\SRV\\A.B.C\\X"},
      {"/srv/a,b", "x", "C:\\SRV\\A,B\\X"},
      {"/srv/a,b", "..\\x", "C:\\SRV\\X"},
      {"/srv/a,b", "\\x", "C:\\X"},
      {"/srv/...", "x", "C:\\SRV\\...\\X"},
      {"/srv/...", "..\\x", "C:\\SRV\\X"},
      {"/srv/a,b", "a,b", "64"},  // typed parts are still judged
      // The length limit counts what the name holds, not what was typed.
      {"/", deep + "ABCDE.TXT", "C:" + deep + "ABCDE.TXT"},
      {"/", deep + "ABCDEF.TXT", "64"},
      {"/", deep + "ABCDE.TXTXYZ", "C:" + deep + "ABCDE.TXT"},
      {"/", deep + "ABCD\\..\\ABCDE.TXT", "C:" + deep + "ABCDE.TXT"},
      // Only what was typed counts: a working directory of any depth adds nothing.
      {"/home/ann/work", deep.substr(1) + "ABCDE.TXT", work + deep.substr(1) + "ABCDE.TXT"},
      {"/home/ann/work", deep.substr(1) + "ABCDEF.TXT", "64"},
      {"/home/ann/work", "..\\" + deep.substr(1) + "ABCD.TXT",
       "C:\\HOME\\ANN\\" + deep.substr(1) + "ABCD.TXT"},
      {"/home/ann/work", "..\\" + deep.substr(1) + "ABCDEF.TXT", "64"},
      {"/home/ann/work", "..\\..\\" + deep.substr(1) + "ABCDE.TXT",
       "C:\\HOME\\" + deep.substr(1) + "ABCDE.TXT"},
      {"/home/ann/work", "..\\..\\" + deep.substr(1) + "ABCDEF.TXT", "64"},
      {deep_cwd.c_str(), "in.txt", "C:" + deep_upper + "\\IN.TXT"},
  };
  for (const auto& c : cases) {
    MemoryFileSystem fs = home_tree();
    fs.cwd = c.cwd ? std::optional<std::string>(c.cwd) : std::nullopt;
    EXPECT_EQ(canonical_or_code(c.name, fs), c.expected)
        << "name " << c.name << " in " << (c.cwd ? c.cwd : "(no directory)");
  }
}

struct Found {
  std::string path;
  bool exists;
};

class HostLookup : public ::testing::Test {
 protected:
  HostLookup() : fs(home_tree()) {
    fs.add_file("/home/ann/work/Listing.Txt");
    fs.add_file("/home/ann/work/quarterly-report");
    fs.add_file("/home/ann/work/archive.tar.gz");
    fs.add_file("/home/ann/work/archives-2026/x.dat");
    fs.add_file("/home/ann/work/reports");
    fs.add_file("/home/ann/work/REPORTS/a.txt");
  }

  // The host file of a typed name, or the lookup's reason as "error".
  std::optional<HostFile> find(Text typed, OsError& error) {
    const CanonicalForm form = canonical_form(typed, fs);
    EXPECT_EQ(form.error, 0) << typed;
    return find_host_file(form, fs, error);
  }
  Found found(Text typed) {
    OsError error = OsError::none;
    const std::optional<HostFile> host = find(typed, error);
    if (!host) return {"error", false};
    EXPECT_EQ(host->reserved, ReservedDevice::none) << typed;
    return {host->path, host->exists};
  }

  MemoryFileSystem fs;
};

void expect_found(const Found& actual, const Found& expected, Text typed) {
  EXPECT_EQ(actual.path, expected.path) << typed;
  EXPECT_EQ(actual.exists, expected.exists) << typed;
}

TEST_F(HostLookup, EntriesMatchAsTypedOrButForCase) {
  const std::pair<const char*, Found> cases[] = {
      {"listing.txt", {"./Listing.Txt", true}},
      {"LISTING.TXT", {"./Listing.Txt", true}},
      {"\\home\\\\ann/work\\listing.txt", {"/home/ann/work/Listing.Txt", true}},
      {"quarterly-report", {"./quarterly-report", true}},
      {"archives-2026\\x.dat", {"./archives-2026/x.dat", true}},
      // An entry whose own name breaks the rules is never the file.
      {"archive.tar", {"./archive.tar", false}},
      // Only a directory can be passed through.
      {"reports\\a.txt", {"./REPORTS/a.txt", true}},
      // A name that ends in a separator is the directory itself.
      {"c:", {".", true}},
      {"\\", {"/", true}},
      {"..\\", {"./..", true}},
      {"archives-2026\\", {"./archives-2026", true}},
  };
  for (const auto& [typed, expected] : cases) expect_found(found(typed), expected, typed);
}

TEST_F(HostLookup, WorkingDirectoryWithLongNames) {
  fs.cwd = "/home/ann/work/archives-2026";
  expect_found(found("X.DAT"), {"./x.dat", true}, "X.DAT");
  expect_found(found("..\\listing.txt"), {"./../Listing.Txt", true}, "..\\listing.txt");
}

TEST_F(HostLookup, SeveralMatchesPreferTheTypedSpelling) {
  fs.add_file("/home/ann/notes.txt");
  fs.add_file("/home/ann/Notes.txt");
  fs.add_file("/home/ann/NOTES.TXT1");
  fs.add_dir("/home/ann/data");
  fs.add_dir("/home/ann/Data");
  fs.add_file("/home/ann/data/in");
  fs.add_file("/home/ann/Data/in");
  const std::pair<const char*, Found> cases[] = {
      {"..\\notes.txt", {"./../notes.txt", true}},
      {"..\\Notes.txt", {"./../Notes.txt", true}},
      {"..\\notes.TXT", {"./../Notes.txt", true}},
      // Cut to NOTES.TXT, the typed name reaches only an entry of that name.
      {"..\\notes.txt2", {"./../notes.txt", true}},
      {"..\\data\\in", {"./../data/in", true}},
      {"..\\DATA\\in", {"./../Data/in", true}},
  };
  for (const auto& [typed, expected] : cases) expect_found(found(typed), expected, typed);
}

TEST_F(HostLookup, NewFilesTakeTheTypedCaseCutTo83) {
  const std::pair<const char*, Found> cases[] = {
      {"out.txt", {"./out.txt", false}},
      {"Out.Txt", {"./Out.Txt", false}},
      {"abcdefghijkl", {"./abcdefgh.ijk", false}},
      {"Report.Final", {"./Report.Fin", false}},
      {"sub\\..\\New.txt", {"./New.txt", false}},
      {"ARCHIVES-2026\\y.dat", {"./archives-2026/y.dat", false}},
      {"\\tmp\\\\Out", {"/tmp/Out", false}},
  };
  fs.add_dir("/tmp");
  for (const auto& [typed, expected] : cases) expect_found(found(typed), expected, typed);
}

TEST_F(HostLookup, ACutPartReachesNoOtherLongName) {
  fs.add_file("/home/ann/work/ABCDEFGH.IJK");
  fs.add_file("/home/ann/work/abcdefghijxx");
  const std::pair<const char*, Found> cases[] = {
      {"abcdefghijkl", {"./ABCDEFGH.IJK", true}},  // the entry named by the 8.3 form itself
      {"abcdefghijxx", {"./abcdefghijxx", true}},
      {"ABCDEFGHIJXX", {"./abcdefghijxx", true}},
      {"abcdefghijyy", {"./abcdefgh.ijy", false}},
      {"quarterly-rep", {"./quarterl.y-r", false}},  // not quarterly-report
      {"archives-2099", {"./archives.-20", false}},  // not archives-2026
  };
  for (const auto& [typed, expected] : cases) expect_found(found(typed), expected, typed);
  OsError error = OsError::none;
  EXPECT_FALSE(find("archives-2099\\new.txt", error));
  EXPECT_EQ(error, OsError::path_not_found);
}

TEST_F(HostLookup, NamesThatBreakPartRulesReachOnlyExistingFilesByExactName) {
  fs.add_file("/home/ann/work/inventory-2026.txt");
  fs.add_file("/home/ann/work/stock_list.txt");
  fs.add_file("/home/ann/work/report.final.txt");
  fs.add_file("/home/ann/a+b/x.dat");
  fs.add_file("/home/ann/work/a.b.c/deep.txt");
  const std::tuple<const char*, const char*, const char*> found_cases[] = {
      {"inventory-2026.txt", "./inventory-2026.txt", "C:\\HOME\\ANN\\WORK\\INVENTORY-2026.TXT"},
      {"INVENTORY-2026.TXT", "./inventory-2026.txt", "C:\\HOME\\ANN\\WORK\\INVENTORY-2026.TXT"},
      {"Stock_List.txt", "./stock_list.txt", "C:\\HOME\\ANN\\WORK\\STOCK_LIST.TXT"},
      {"c:.\\report.final.txt", "./report.final.txt", "C:\\HOME\\ANN\\WORK\\REPORT.FINAL.TXT"},
      {"\\home\\ann/work\\report.final.txt", "/home/ann/work/report.final.txt",
       "C:\\HOME\\ANN\\WORK\\REPORT.FINAL.TXT"},
      {"..\\a+b\\x.dat", "./../a+b/x.dat", "C:\\HOME\\ANN\\A+B\\X.DAT"},
      {"a.b.c\\..\\a.b.c\\DEEP.TXT", "./a.b.c/deep.txt", "C:\\HOME\\ANN\\WORK\\A.B.C\\DEEP.TXT"},
  };
  for (const auto& [typed, path, canonical] : found_cases) {
    const CanonicalForm form = canonical_form(typed, fs);
    EXPECT_EQ(form.error, 64) << typed;
    EXPECT_TRUE(form.part_rule) << typed;
    const std::optional<ExactFile> exact = find_exact_file(typed, fs);
    ASSERT_TRUE(exact) << typed;
    EXPECT_EQ(exact->path, path) << typed;
    EXPECT_EQ(exact->canonical, canonical) << typed;
  }
  // No such file, a directory, a wildcard, another drive, above the root.
  for (const char* typed : {"missing-2026.txt", "a.b.c", "a.b.c\\", "inventory-2026.txt\\x",
                            "invent?ry-2026.txt", "inventory-*.txt", "d:inventory-2026.txt",
                            "..\\..\\..\\..\\a+b", "\\home\\ann\\a+b\\y.dat"})
    EXPECT_FALSE(find_exact_file(typed, fs)) << typed;
  // Only a broken part rule leads to the exact name; the other limits stay.
  for (const char* typed : {"*.txt", "\\..", "a*\\b?"}) {
    const CanonicalForm form = canonical_form(typed, fs);
    EXPECT_EQ(form.error, 64) << typed;
    EXPECT_FALSE(form.part_rule) << typed;
  }
  EXPECT_FALSE(canonical_form(std::string(130, 'x'), fs).part_rule);
}

// Where the 8.3 cut falls inside a UTF-8 character of the last part: moving
// the 9th byte to the extension, or dropping the first byte past it.
TEST_F(HostLookup, CutInsideAUtf8CharacterIsMarked) {
  const struct {
    const char* typed;
    bool split;
  } cases[] = {
      {"rapport\xC3\xA9"
       "fi",
       true},  // a 2-byte character at bytes 8 and 9
      {"rappor\xC3\xA9"
       "fi",
       false},                        // it ends the name: the cut is at its edge
      {"abcdefg\xE2\x82\xAC", true},  // a 3-byte one begun at byte 8
      {"abcde\xE2\x82\xAC", false},
      {"a.\xF0\x9F\x98\x80", true},  // 4 bytes, only 3 fit the extension
      {"notes.\xC3\xA9\xC3\xA9", true},
      {"notes.x\xC3\xA9\xC3\xA9", false},       // the dropped character goes whole
      {"r\xE9sum\xE9\xE9\xE9\xE9\xE9", false},  // not UTF-8: bytes are cut as bytes
      {"abcdefgh\xA9", false},                  // a stray continuation byte begins nothing
      {"abcdefghijklmnop", false},
  };
  for (const auto& c : cases) {
    const CanonicalForm form = canonical_form(c.typed, fs);
    ASSERT_EQ(form.error, 0) << c.typed;
    EXPECT_EQ(form.parts.back().split_character, c.split) << c.typed;
  }
}

TEST_F(HostLookup, MissingDirectoryIsPathNotFound) {
  for (const char* typed : {"nosuch\\out.txt", "listing.txt\\out.txt", "\\home\\bob\\x",
                            "archives-2026\\x.dat\\y", "nosuch\\nul"}) {
    OsError error = OsError::none;
    EXPECT_FALSE(find(typed, error)) << typed;
    EXPECT_EQ(error, OsError::path_not_found) << typed;
  }
}

// Only a directory that is not there is "path not found"; a listing refused
// for another reason gives that reason, so that the report tells what to mend.
TEST_F(HostLookup, AListingRefusedForAnotherReasonKeepsIt) {
  for (const OsError reason : {OsError::no_handles, OsError::io}) {
    fs.refuse_list = reason;
    for (const char* typed : {"listing.txt", "archives-2026\\x.dat"}) {
      OsError error = OsError::none;
      EXPECT_FALSE(find(typed, error)) << typed;
      EXPECT_EQ(error, reason) << typed;
    }
  }
}

TEST_F(HostLookup, DirectoriesThatCannotBeListedArePassedThrough) {
  fs.unreadable = {"/", "/home", "/home/ann", "/home/ann/work"};
  const std::pair<const char*, Found> cases[] = {
      {"Listing.Txt", {"./Listing.Txt", true}},
      {"listing.txt", {"./listing.txt", false}},  // no listing to find it by case
      {"new.txt", {"./new.txt", false}},
      {"\\home\\ann\\work\\reports", {"/home/ann/work/reports", true}},
      {"REPORTS\\a.txt", {"./REPORTS/a.txt", true}},
  };
  for (const auto& [typed, expected] : cases) expect_found(found(typed), expected, typed);
  OsError error = OsError::none;
  EXPECT_FALSE(find("nosuch\\x", error));
  EXPECT_EQ(error, OsError::path_not_found);
}

// A typed part never stands for an entry whose own longer name cuts to it:
// the user named the file they meant, not a backup or an older listing.
TEST_F(HostLookup, ALookAlikeIsNeverTaken) {
  for (const char* look_alike : {"out.txt~", "out.txt-old", "out.txtbak", "OUT.TXT.1"})
    fs.add_file(std::string("/home/ann/work/") + look_alike);
  fs.add_file("/home/ann/work/abcdefghijklmnop");
  fs.add_file("/home/ann/work/list.txt-2019");
  fs.add_file("/home/ann/work/backup.old-2019/in.txt");
  const std::pair<const char*, Found> cases[] = {
      {"out.txt", {"./out.txt", false}},
      {"OUT.TXT", {"./OUT.TXT", false}},
      {"abcdefgh.ijk", {"./abcdefgh.ijk", false}},
      {"list.txt", {"./list.txt", false}},
      {"QUARTERL.Y-R", {"./QUARTERL.Y-R", false}},
      // Typed in full, the long names are still theirs.
      {"abcdefghijklmnop", {"./abcdefghijklmnop", true}},
      {"quarterly-report", {"./quarterly-report", true}},
      {"backup.old-2019\\in.txt", {"./backup.old-2019/in.txt", true}},
  };
  for (const auto& [typed, expected] : cases) expect_found(found(typed), expected, typed);
  // Nor does a directory on the way stand for a look-alike.
  for (const char* typed : {"backup.old\\in.txt", "archives.-20\\x.dat", "BACKUP.OLD\\new.txt"}) {
    OsError error = OsError::none;
    EXPECT_FALSE(find(typed, error)) << typed;
    EXPECT_EQ(error, OsError::path_not_found) << typed;
  }
}

// The reserved words are devices in any directory, but only as the bare last
// part; with an extension or a dot they are ordinary file names.
TEST_F(HostLookup, ReservedWordsOnlyAsTheBareLastPart) {
  const std::tuple<const char*, ReservedDevice, const char*> devices[] = {
      {"nul", ReservedDevice::nul, "/dev/null"},
      {"\\home\\ann\\NUL", ReservedDevice::nul, "/dev/null"},
      {"C:\\TMP\\..\\Nul", ReservedDevice::nul, "/dev/null"},
      {"con", ReservedDevice::con, ""},
      {"Aux", ReservedDevice::aux, "/dev/ttyS0"},
      {"com1", ReservedDevice::com1, "/dev/ttyS0"},
      {"COM2", ReservedDevice::com2, "/dev/ttyS1"},
      {"..\\com3", ReservedDevice::com3, "/dev/ttyS2"},
      {"archives-2026/com4", ReservedDevice::com4, "/dev/ttyS3"},
      {"prn", ReservedDevice::prn, "/dev/lp0"},
      {"lpt1", ReservedDevice::lpt1, "/dev/lp0"},
      {"lpt2", ReservedDevice::lpt2, "/dev/lp1"},
      {"LPT3", ReservedDevice::lpt3, "/dev/lp2"},
  };
  for (const auto& [typed, device, path] : devices) {
    OsError error = OsError::none;
    const std::optional<HostFile> host = find(typed, error);
    ASSERT_TRUE(host) << typed;
    EXPECT_EQ(host->reserved, device) << typed;
    EXPECT_EQ(host->path, path) << typed;
    EXPECT_TRUE(host->exists) << typed;
  }
  fs.add_file("/home/ann/work/aux.txt");
  fs.add_file("/home/ann/work/archives-2026/Prn.Txt");
  const std::pair<const char*, Found> files[] = {
      {"nul.txt", {"./nul.txt", false}},
      {"\\home\\ann\\NUL.TXT", {"/home/ann/NUL.TXT", false}},
      {"con.log", {"./con.log", false}},
      {"aux.txt", {"./aux.txt", true}},
      {"AUX.TXT", {"./aux.txt", true}},
      {"com1.csv", {"./com1.csv", false}},
      {"archives-2026\\prn.txt", {"./archives-2026/Prn.Txt", true}},
      {"prn.", {"./prn.", false}},
      {"lpt2.out", {"./lpt2.out", false}},
      {"nulls", {"./nulls", false}},
      {"com5", {"./com5", false}},
      {"nul\\..\\x", {"./x", false}},
  };
  for (const auto& [typed, expected] : files) expect_found(found(typed), expected, typed);
  // Only the last part: a directory on the way is looked up as any other.
  OsError error = OsError::none;
  EXPECT_FALSE(find("nul\\x", error));
  EXPECT_EQ(error, OsError::path_not_found);
}

}  // namespace
}  // namespace rt
