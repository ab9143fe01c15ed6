/*
 * Checks how the words of a command line become an input and an output name, and how the opening
 * box and those names appear on the screen. Raw text goes through forming and then splitting,
 * while argument lists take the fuller path that also keeps the typed spelling and the leftover
 * words. The last two tests tie together: the box's fixed widths decide where a name may start and
 * where it must stop.
 */
#include "app/startup.h"

#include <gtest/gtest.h>

#include "rt/fakes.h"

namespace app {
namespace {

TEST(CommandTail, FormAndSplit) {
  struct Case {
    const char* line;
    const char* input;
    const char* output;
  } cases[] = {
      {" data.txt out.txt", "DATA.TXT", "OUT.TXT"},
      {"in.txt  out.txt", "IN.TXT", ""},
      {"in.txt", "IN.TXT", ""},
      {"", "", ""},
      {"   ", "", ""},
      {"a b c", "A", "B"},
      {"in.txt\tout.txt", "IN.TXT\tOUT.TXT", ""},
      {"\tin out", "\tIN", "OUT"},  // only spaces are skipped
      {"in out   ", "IN", "OUT"},
      {"in\rout x", "IN", ""},  // cut at the CR
      {"caf\x82.txt \xE4x", "CAF\x82.TXT", "\xE4X"},
      // Exactly a to z change: not the bytes next to them, nor A to Z, nor 128-255.
      {"az`{AZ@[\x80\xE1\xFF `z{", "AZ`{AZ@[\x80\xE1\xFF", "`Z{"},
  };
  for (const Case& c : cases) {
    // Forming comes first because it cuts at the CR and raises the letters; splitting then ends a
    // name at each single space. With two spaces after in.txt, the second space ends an empty
    // output name, so out.txt is not picked up.
    const Names names = split_command_tail(form_command_tail(c.line));
    EXPECT_EQ(names.input, c.input) << c.line;
    EXPECT_EQ(names.output, c.output) << c.line;
  }
  // With false the letters keep their case, but the leading spaces still go.
  EXPECT_EQ(form_command_tail("  Mixed Case.txt", false), "Mixed Case.txt");
}

TEST(CommandTail, ArgumentsJoinWithSingleSpacesAndAreNotCut) {
  const std::string long_name(200, 'n');
  // The array has no closing null pointer, so only the count of 3 bounds it; the program's own
  // name is left out of the result.
  const char* argv[] = {"korvanel", "in.txt", long_name.c_str()};
  const std::vector<std::string> arguments = program_arguments(3, argv);
  EXPECT_EQ(command_line_text(arguments), "in.txt " + long_name);
  EXPECT_EQ(read_command_line(arguments).shown.output, std::string(200, 'N'));
}

// An argument with a blank in it was quoted: splitting it would open other files.
TEST(CommandTail, AnArgumentWithABlankIsOneName) {
  struct Case {
    std::vector<std::string> arguments;
    const char* input;
    const char* output;
  } cases[] = {
      {{"data 2026.txt", "out.txt"}, "DATA 2026.TXT", "OUT.TXT"},
      {{"in.txt", "my out.txt"}, "IN.TXT", "MY OUT.TXT"},
      {{"a.txt b.txt"}, "A.TXT B.TXT", ""},
      {{"a b", "c d", "e f"}, "A B", "C D"},
      {{"notes ", "out"}, "NOTES ", "OUT"},
      {{" lead", "out"}, " LEAD", "OUT"},
      {{"in.txt", "", "x y"}, "IN.TXT", ""},  // only the first two count
      // Without a blank in the first two, the joined text is split as before.
      {{"in.txt", "out.txt", "x y"}, "IN.TXT", "OUT.TXT"},
      {{"", "out.txt"}, "OUT.TXT", ""},
      {{"in\rx", "out"}, "IN", ""},
      {{"in\rx y", "out"}, "IN", "OUT"},
      {{"a z`{AZ@[\x80\xFF", "`z{"}, "A Z`{AZ@[\x80\xFF", "`Z{"},
  };
  // A blank in either of the first two arguments makes each a name by itself, and the CR cut then
  // works per name: "in\rx y" with "out" still gives OUT, whereas "in\rx" with "out" is joined
  // first and loses everything after the CR.
  for (const Case& c : cases) {
    const Names names = read_command_line(c.arguments).shown;
    EXPECT_EQ(names.input, c.input) << c.arguments[0];
    EXPECT_EQ(names.output, c.output) << c.arguments[0];
  }
  EXPECT_EQ(read_command_line({"My List.txt", "Out.txt"}).typed.input, "My List.txt");
}

// What the two names leave over, as typed.
TEST(CommandTail, IgnoredNamesAreTheArgumentsAfterTheTwo) {
  using Words = std::vector<std::string>;
  const struct {
    Words arguments;
    Words ignored;
  } cases[] = {
      {{"in.txt", "out.txt"}, {}},
      {{"in.txt", "out.txt", "extra.txt"}, {"extra.txt"}},
      {{"in.txt", "out.txt", "", "x y", "Z"}, {"x y", "Z"}},
      {{"", "in.txt", "out.txt", "z"}, {"z"}},  // a leading empty argument names nothing
      {{"my list.txt", "out.txt", "z"}, {"z"}},
      {{"in.txt"}, {}},
  };
  // Empty arguments are dropped from the leftovers as well.
  for (const auto& c : cases)
    EXPECT_EQ(read_command_line(c.arguments).ignored, c.ignored) << c.arguments[0];
}

TEST(Banner, SevenFramedLinesOf79) {
  const auto& lines = banner_lines();
  for (const std::string& line : lines) EXPECT_EQ(line.size(), 79u);
  EXPECT_EQ(lines[0], "\xDA" + std::string(77, '\xC4') + "\xBF");
  EXPECT_EQ(lines[1], "\xB3" + std::string(15, '*') +
                          " KORVANEL - First line text extraction utility " + std::string(15, '*') +
                          "\xB3");
  EXPECT_EQ(lines[2], "\xB3 Version 1.02" + std::string(64, ' ') + "\xB3");
  EXPECT_EQ(lines[3], "\xC3" + std::string(77, '\xC4') + "\xB4");
  EXPECT_EQ(lines[4], "\xB3 Input file  :" + std::string(63, ' ') + "\xB3");
  EXPECT_EQ(lines[5], "\xB3 Output file :" + std::string(63, ' ') + "\xB3");
  EXPECT_EQ(lines[6], "\xC0" + std::string(77, '\xC4') + "\xD9");
  // Index 14 is column 15, so one blank separates the colon from a name at column 17.
  EXPECT_EQ(lines[4][14], ':');
}

TEST(ShowName, WritesAtColumn17AndStopsBeforeBorder) {
  auto rig = rt::testing::ScreenRig::console(80, 25, 1, 1);
  rig.screen.print(banner_lines()[4], true);
  show_name(rig.screen, std::string(70, 'N'), 1);
  const std::string row = rt::testing::row_text(rig.screen.grid(), 1);
  EXPECT_EQ(row.substr(0, 16), "\xB3 Input file  : ");
  // Columns 17 to 78 hold 62 characters, so 8 of the 70 are dropped and the border at column 79
  // survives.
  EXPECT_EQ(row.substr(16, 62), std::string(62, 'N'));
  EXPECT_EQ(row[78], '\xB3');

  show_name(rig.screen, "AB", 1);
  EXPECT_EQ(rt::testing::row_text(rig.screen.grid(), 1).substr(16, 4), "ABNN")
      << "nothing is cleared first";
}

}  // namespace
}  // namespace app
