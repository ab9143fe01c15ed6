#include "platform/plain_terminal.h"

#include <gtest/gtest.h>

#include "rt/error_codes.h"
#include "rt/screen.h"

namespace platform {
namespace {

struct PlainScreen {
  PlainScreen() : renderer(-1), screen(setup(), errors, &renderer, nullptr) {
    renderer.capture_into(&sent);
  }
  static rt::ScreenSetup setup() {
    rt::ScreenSetup s;
    s.console = true;
    s.width = 12;
    s.height = 4;
    s.row = 4;
    return s;
  }
  rt::Errors errors;
  PlainRenderer renderer;
  rt::Screen screen;
  std::string sent;
};

// Rows that scroll away are written as they leave, the rest at the end; a
// wait in between writes nothing twice, and the cursor's row only what is new.
TEST(PlainRenderer, EveryRowOnceAcrossScrollsAndWaits) {
  PlainScreen p;
  for (const char* line : {"one", "two", "three", "four"}) p.screen.print(line, true);
  p.screen.print("wait", false);
  p.screen.before_wait();
  EXPECT_EQ(p.sent, "one\ntwo\nthree\nfour\nwait");
  p.screen.print(" here", true);
  for (const char* line : {"five", "six"}) p.screen.print(line, true);
  p.screen.finish();
  EXPECT_EQ(p.sent, "one\ntwo\nthree\nfour\nwait here\nfive\nsix\n");
}

// Code page 437 comes out as UTF-8; a row ends at its last mark, and rows
// the program only moved over come out empty.
TEST(PlainRenderer, Cp437AsUtf8AndTrailingBlanksDropped) {
  PlainScreen p;
  p.screen.print("\xDA\xC4\xBF   ", true);
  p.screen.print("", true);
  p.screen.print("x", true);
  p.screen.finish();
  EXPECT_EQ(p.sent, "\u250C\u2500\u2510\n\nx\n");
}

// A row ends at its last glyph that shows: 254 is a square and stays, 255 and
// 0 look blank and go when nothing shows after them.
TEST(PlainRenderer, RowEndsAtItsLastVisibleGlyph) {
  using namespace std::string_literals;
  const std::pair<std::string, std::string> cases[] = {
      {"ab\xFE", "ab\u25A0\n"},
      {"ab\xFF", "ab\n"},
      {"ab\xFF\xFF", "ab\n"},
      {"a\xFF"
       "b",
       "a\u00A0b\n"},
      {"ab\0"s, "ab\n"},
      {"\xFE", "\u25A0\n"},
      {"\xFD\xFE", "\u00B2\u25A0\n"},
  };
  for (const auto& [row, shown] : cases) {
    PlainScreen p;
    p.screen.print(row, true);
    p.screen.finish();
    EXPECT_EQ(p.sent, shown) << ::testing::PrintToString(row);
  }
}

}  // namespace
}  // namespace platform
