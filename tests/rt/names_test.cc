#include "rt/names.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace rt {
namespace {

// A directory tree in memory; only the working directory and listings work.
class TreeFileSystem final : public FileSystem {
 public:
  TreeFileSystem() { directories["/"]; }

  void add_dir(const std::string& path) {
    if (directories.count(path)) return;
    const std::string parent = parent_of(path);
    add_dir(parent);
    directories[path];
    directories[parent].push_back({path.substr(path.rfind('/') + 1), true});
  }
  void add_file(const std::string& path) {
    const std::string parent = parent_of(path);
    add_dir(parent);
    directories[parent].push_back({path.substr(path.rfind('/') + 1), false});
  }

  std::optional<std::string> current_directory() override { return cwd; }
  std::optional<std::vector<DirEntry>> list(const std::string& directory, OsError& error) override {
    if (unreadable.count(directory)) {
      error = OsError::access_denied;
      return std::nullopt;
    }
    const auto found = directories.find(directory);
    if (found == directories.end()) {
      error = OsError::path_not_found;
      return std::nullopt;
    }
    return found->second;
  }

  std::optional<DirEntry> probe(const std::string& path) override {
    const std::string parent = parent_of(path);
    const auto found = directories.find(parent);
    if (found == directories.end()) return std::nullopt;
    for (const DirEntry& entry : found->second)
      if (entry.name == path.substr(path.rfind('/') + 1)) return entry;
    return std::nullopt;
  }
  int open(const std::string&, Mode, OsError& error) override { return fail(error); }
  int create(const std::string&, OsError& error) override { return fail(error); }
  long read(int, std::uint8_t*, std::size_t, OsError& error) override { return fail(error); }
  long write(int, const std::uint8_t*, std::size_t, OsError& error) override { return fail(error); }
  bool truncate(int, OsError& error) override { return fail(error) == 0; }
  bool close(int, OsError& error) override { return fail(error) == 0; }
  HandleKind kind(int) override { return HandleKind::other; }
  std::optional<FileId> identity(int) override { return std::nullopt; }
  std::optional<FileId> identity_of(const std::string&) override { return std::nullopt; }
  bool set_raw(int) override { return false; }
  bool set_serial(int, const SerialSettings&) override { return false; }

  std::optional<std::string> cwd = "/home/ann/work";
  std::map<std::string, std::vector<DirEntry>> directories;
  std::set<std::string> unreadable;  // listing refused, passing through allowed

 private:
  static std::string parent_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
  }
  static int fail(OsError& error) {
    error = OsError::other;
    return -1;
  }
};

// The canonical name, or the error number as text.
std::string canonical_or_code(Text name, FileSystem& fs) {
  Errors errors;
  try {
    return canonical_name(name, errors, fs);
  } catch (const Raised& raised) {
    return std::to_string(raised.code);
  }
}

TEST(DeviceNames, WordAndColonMakeADevice) {
  struct Case {
    const char* name;
    std::optional<DeviceWord> word;
    const char* options;
  };
  const Case cases[] = {
      {"SCRN:", DeviceWord::scrn, ""},   {"kybd:", DeviceWord::kybd, ""},
      {"Cons:", DeviceWord::cons, ""},   {"COM1:9600,N,8,1", DeviceWord::com1, "9600,N,8,1"},
      {"com2:", DeviceWord::com2, ""},   {"lpt1: BIN", DeviceWord::lpt1, " BIN"},
      {"LPT2:", DeviceWord::lpt2, ""},   {"LPT3:", DeviceWord::lpt3, ""},
      {"PIPE:x", DeviceWord::pipe, "x"}, {"SCRN", std::nullopt, ""},
      {"SCRN.", std::nullopt, ""},       {"SCR:", std::nullopt, ""},
      {"COM3:", std::nullopt, ""},       {"NUL:", std::nullopt, ""},
      {"C:\\SCRN:", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const std::optional<DeviceName> device = classify_device_name(c.name);
    ASSERT_EQ(device.has_value(), c.word.has_value()) << c.name;
    if (!device) continue;
    EXPECT_EQ(device->word, *c.word) << c.name;
    EXPECT_EQ(device->options, c.options) << c.name;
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
      // The working directory passes the same rules.
      {"/", "x", "C:\\X"},
      {"/home/ann/archives-2026", "x", "C:\\HOME\\ANN\\ARCHIVES.-20\\X"},
      {"/srv/a,b", "x", "64"},
      {"/srv/a,b", "\\x", "C:\\X"},
      // The length limit counts what the name holds, not what was typed.
      {"/", deep + "ABCDE.TXT", "C:" + deep + "ABCDE.TXT"},
      {"/", deep + "ABCDEF.TXT", "64"},
      {"/", deep + "ABCDE.TXTXYZ", "C:" + deep + "ABCDE.TXT"},
      {"/", deep + "ABCD\\..\\ABCDE.TXT", "C:" + deep + "ABCDE.TXT"},
      {"/home/ann/work", deep.substr(1) + "ABCDE.TXT", "64"},
  };
  for (const auto& c : cases) {
    TreeFileSystem fs;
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
  HostLookup() {
    fs.add_file("/home/ann/work/Listing.Txt");
    fs.add_file("/home/ann/work/quarterly-report");
    fs.add_file("/home/ann/work/archive.tar.gz");
    fs.add_file("/home/ann/work/archives-2026/x.dat");
    fs.add_file("/home/ann/work/reports");
    fs.add_file("/home/ann/work/REPORTS/a.txt");
  }

  // The host file of a typed name, or the lookup's reason as "error".
  std::optional<HostFile> find(Text typed, OsError& error) {
    Errors errors;
    return find_host_file(canonical_name(typed, errors, fs), typed, fs, error);
  }
  Found found(Text typed) {
    OsError error = OsError::none;
    const std::optional<HostFile> host = find(typed, error);
    if (!host) return {"error", false};
    EXPECT_EQ(host->reserved, ReservedDevice::none) << typed;
    return {host->path, host->exists};
  }

  TreeFileSystem fs;
};

void expect_found(const Found& actual, const Found& expected, Text typed) {
  EXPECT_EQ(actual.path, expected.path) << typed;
  EXPECT_EQ(actual.exists, expected.exists) << typed;
}

TEST_F(HostLookup, EntriesMatchByTheirCanonicalPart) {
  const std::pair<const char*, Found> cases[] = {
      {"listing.txt", {"/home/ann/work/Listing.Txt", true}},
      {"LISTING.TXT", {"/home/ann/work/Listing.Txt", true}},
      {"\\home\\\\ann/work\\listing.txt", {"/home/ann/work/Listing.Txt", true}},
      {"quarterly-report", {"/home/ann/work/quarterly-report", true}},
      {"QUARTERL.Y-R", {"/home/ann/work/quarterly-report", true}},
      {"archives-2026\\x.dat", {"/home/ann/work/archives-2026/x.dat", true}},
      {"archives.-20\\x.dat", {"/home/ann/work/archives-2026/x.dat", true}},
      // An entry whose own name breaks the rules is never the file.
      {"archive.tar", {"/home/ann/work/archive.tar", false}},
      // Only a directory can be passed through.
      {"reports\\a.txt", {"/home/ann/work/REPORTS/a.txt", true}},
      // A name that ends in a separator is the directory itself.
      {"c:", {"/home/ann/work", true}},
      {"\\", {"/", true}},
      {"..\\", {"/home/ann", true}},
      {"archives-2026\\", {"/home/ann/work/archives-2026", true}},
  };
  for (const auto& [typed, expected] : cases) expect_found(found(typed), expected, typed);
}

TEST_F(HostLookup, WorkingDirectoryWithLongNames) {
  fs.cwd = "/home/ann/work/archives-2026";
  expect_found(found("X.DAT"), {"/home/ann/work/archives-2026/x.dat", true}, "X.DAT");
  expect_found(found("..\\listing.txt"), {"/home/ann/work/Listing.Txt", true}, "..\\listing.txt");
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
      {"..\\notes.txt", {"/home/ann/notes.txt", true}},
      {"..\\Notes.txt", {"/home/ann/Notes.txt", true}},
      {"..\\notes.TXT", {"/home/ann/Notes.txt", true}},
      {"..\\notes.txt2", {"/home/ann/NOTES.TXT1", true}},
      {"..\\data\\in", {"/home/ann/data/in", true}},
      {"..\\DATA\\in", {"/home/ann/Data/in", true}},
  };
  for (const auto& [typed, expected] : cases) expect_found(found(typed), expected, typed);
}

TEST_F(HostLookup, NewFilesTakeTheTypedCaseCutTo83) {
  const std::pair<const char*, Found> cases[] = {
      {"out.txt", {"/home/ann/work/out.txt", false}},
      {"Out.Txt", {"/home/ann/work/Out.Txt", false}},
      {"abcdefghijkl", {"/home/ann/work/abcdefgh.ijk", false}},
      {"Report.Final", {"/home/ann/work/Report.Fin", false}},
      {"sub\\..\\New.txt", {"/home/ann/work/New.txt", false}},
      {"ARCHIVES-2026\\y.dat", {"/home/ann/work/archives-2026/y.dat", false}},
      {"\\tmp\\\\Out", {"/tmp/Out", false}},
  };
  fs.add_dir("/tmp");
  for (const auto& [typed, expected] : cases) expect_found(found(typed), expected, typed);
}

TEST_F(HostLookup, MissingDirectoryIsPathNotFound) {
  for (const char* typed : {"nosuch\\out.txt", "listing.txt\\out.txt", "\\home\\bob\\x",
                            "archives-2026\\x.dat\\y", "nosuch\\nul"}) {
    OsError error = OsError::none;
    EXPECT_FALSE(find(typed, error)) << typed;
    EXPECT_EQ(error, OsError::path_not_found) << typed;
  }
}

TEST_F(HostLookup, DirectoriesThatCannotBeListedArePassedThrough) {
  fs.unreadable = {"/", "/home", "/home/ann", "/home/ann/work"};
  const std::pair<const char*, Found> cases[] = {
      {"Listing.Txt", {"/home/ann/work/Listing.Txt", true}},
      {"listing.txt", {"/home/ann/work/listing.txt", false}},  // no listing to find it by case
      {"new.txt", {"/home/ann/work/new.txt", false}},
      {"\\home\\ann\\work\\reports", {"/home/ann/work/reports", true}},
      {"REPORTS\\a.txt", {"/home/ann/work/REPORTS/a.txt", true}},
  };
  for (const auto& [typed, expected] : cases) expect_found(found(typed), expected, typed);
  OsError error = OsError::none;
  EXPECT_FALSE(find("nosuch\\x", error));
  EXPECT_EQ(error, OsError::path_not_found);
}

TEST_F(HostLookup, ReservedNamesInAnyDirectoryWithAnyExtension) {
  const std::tuple<const char*, ReservedDevice, const char*> cases[] = {
      {"nul", ReservedDevice::nul, "/dev/null"},
      {"\\home\\ann\\NUL.TXT", ReservedDevice::nul, "/dev/null"},
      {"con.log", ReservedDevice::con, ""},
      {"Aux", ReservedDevice::aux, "/dev/ttyS0"},
      {"com1.x", ReservedDevice::com1, "/dev/ttyS0"},
      {"COM2", ReservedDevice::com2, "/dev/ttyS1"},
      {"..\\com3.dat", ReservedDevice::com3, "/dev/ttyS2"},
      {"com4", ReservedDevice::com4, "/dev/ttyS3"},
      {"prn.", ReservedDevice::prn, "/dev/lp0"},
      {"lpt1", ReservedDevice::lpt1, "/dev/lp0"},
      {"lpt2.out", ReservedDevice::lpt2, "/dev/lp1"},
      {"LPT3", ReservedDevice::lpt3, "/dev/lp2"},
  };
  for (const auto& [typed, device, path] : cases) {
    OsError error = OsError::none;
    const std::optional<HostFile> host = find(typed, error);
    ASSERT_TRUE(host) << typed;
    EXPECT_EQ(host->reserved, device) << typed;
    EXPECT_EQ(host->path, path) << typed;
    EXPECT_TRUE(host->exists) << typed;
  }
  // Only the last part, and only the whole name before the dot.
  expect_found(found("nulls"), {"/home/ann/work/nulls", false}, "nulls");
  expect_found(found("com5"), {"/home/ann/work/com5", false}, "com5");
  OsError error = OsError::none;
  EXPECT_FALSE(find("nul\\x", error));
  EXPECT_EQ(error, OsError::path_not_found);
}

}  // namespace
}  // namespace rt
