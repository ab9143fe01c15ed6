#include "platform/plain_terminal.h"

#include <gtest/gtest.h>

#include "rt/error_codes.h"
#include "rt/screen.h"

namespace platform {
namespace {

struct PlainScreen {
  explicit PlainScreen(Charset charset = Charset::kUtf8)
      : renderer(-1, charset), screen(setup(), errors, &renderer, nullptr) {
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

// Without UTF-8 and without escape sequences: lines as + - |, letters in the
// terminal's own set where it has them, ? for the rest.
TEST(PlainRenderer, TerminalThatIsNotUtf8GetsItsOwnBytes) {
  const std::pair<Charset, std::string> cases[] = {
      {Charset::kAscii, "+-|+- a?? ?\n"},
      {Charset::kLatin1, "+-|+- a\xE9\xB1 \xBD\n"},
      {Charset::kLatin9, "+-|+- a\xE9\xB1 ?\n"},
  };
  for (const auto& [charset, want] : cases) {
    PlainScreen p(charset);
    // A corner, a rule, a side, a cross, a double rule; a, e acute,
    // plus-minus; one half.
    p.screen.print("\xDA\xC4\xB3\xC5\xCD a\x82\xF1 \xAB", true);
    p.screen.finish();
    EXPECT_EQ(p.sent, want) << static_cast<int>(charset);
  }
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

std::int64_t fake_now = 0;
std::int64_t fake_clock() {
  return fake_now;
}

// The box goes out at the sync after both names are in it, not at the first;
// the working row goes out as a line once two seconds have passed, and again
// two seconds after that, besides its final form at the end.
TEST(PlainRenderer, SettledRowsAtASyncAndTheWorkingRowEveryTwoSeconds) {
  fake_now = 0;
  rt::Errors errors;
  PlainRenderer renderer(-1, Charset::kUtf8, fake_clock);
  std::string sent;
  renderer.capture_into(&sent);
  rt::Screen screen(rt::ScreenSetup{true, 20, 8, 1, 1}, errors, &renderer, nullptr);
  for (const char* line : {"top", "in :", "out:"}) screen.print(line, true);
  screen.place_cursor(2, 6);
  screen.print("a.txt", false);
  screen.place_cursor(4, 1);
  screen.sync();
  EXPECT_EQ(sent, "") << "the output name is not in the box yet";
  screen.place_cursor(3, 6);
  screen.print("b.txt", false);
  screen.place_cursor(4, 1);
  screen.sync();
  EXPECT_EQ(sent, "top\nin : a.txt\nout: b.txt\n");

  sent.clear();
  screen.print("n = 1", false);
  fake_now = 1999;
  screen.pace();
  EXPECT_EQ(sent, "");
  fake_now = 2000;
  screen.pace();
  EXPECT_EQ(sent, "n = 1\n");
  screen.place_cursor(4, 1);
  screen.print("n = 2", false);
  fake_now = 3999;
  screen.sync();
  EXPECT_EQ(sent, "n = 1\n") << "at most one line every two seconds";
  fake_now = 4000;
  screen.sync();
  EXPECT_EQ(sent, "n = 1\nn = 2\n");
  screen.finish();
  EXPECT_EQ(sent, "n = 1\nn = 2\nn = 2\n");
}

// Input that comes slowly: the working row's time comes while the row is
// still empty. An empty row is no sign of life and goes out as no line; the
// first count goes out as soon as it is there.
TEST(PlainRenderer, WorkingRowThatIsStillEmptyIsNoLine) {
  fake_now = 0;
  rt::Errors errors;
  PlainRenderer renderer(-1, Charset::kUtf8, fake_clock);
  std::string sent;
  renderer.capture_into(&sent);
  rt::Screen screen(rt::ScreenSetup{true, 20, 8, 1, 1}, errors, &renderer, nullptr);
  screen.print("box", true);
  screen.sync();
  fake_now = 2500;
  screen.sync();
  EXPECT_EQ(sent, "box\n");
  screen.print("n = 1", false);
  screen.pace();
  EXPECT_EQ(sent, "box\nn = 1\n");
}

}  // namespace
}  // namespace platform
