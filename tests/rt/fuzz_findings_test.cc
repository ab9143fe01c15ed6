// Inputs on which a fuzz target once failed, kept as cases here as well as in
// the target's corpus. Some showed a fault of the program, some a check of the
// target that was wrong; both kinds stay, so that neither comes back.
#include <gtest/gtest.h>

#include <string>

#include "rt/fakes.h"
#include "rt/memory_filesystem.h"
#include "rt/names.h"
#include "rt/screen.h"

namespace rt {
namespace {

// names_fuzz: a separator stays as the name writes it, also right after the
// drive; a wildcard outside the last part is allowed; CON is the console in
// any directory.
TEST(FuzzFindings, Names) {
  testing::MemoryFileSystem fs;
  fs.cwd = "/work/Sub Dir";
  fs.add_dir("/work/Sub Dir");
  Errors errors;
  EXPECT_EQ(canonical_name("/8", errors, fs), "C:/8");
  EXPECT_EQ(canonical_name("/\x8B", errors, fs), "C:/\x8B");
  EXPECT_EQ(canonical_name("?/", errors, fs), "C:\\WORK\\SUB DIR\\?/");
  const std::string con = canonical_name("CON", errors, fs);
  EXPECT_EQ(con, "C:\\WORK\\SUB DIR\\CON");
  OsError error = OsError::none;
  const std::optional<HostFile> host = find_host_file(canonical_form("CON", fs), fs, error);
  ASSERT_TRUE(host.has_value());
  EXPECT_EQ(host->reserved, ReservedDevice::con);
}

// screen_fuzz corpus "narrow-tab": a tab on a display of 5 columns, after one
// glyph at column 3, ends at the full row.
TEST(FuzzFindings, NarrowTab) {
  auto rig = testing::ScreenRig::console(5, 5, 1, 3);
  rig.screen.print("x\t", false);
  EXPECT_EQ(rig.screen.row(), 1);
  EXPECT_EQ(rig.screen.col(), 6);
}

}  // namespace
}  // namespace rt
