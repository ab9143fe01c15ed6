#include "rt/screen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "rt/fakes.h"
#include "rt/number_form.h"

namespace rt {
namespace {

using testing::raised_code;
using testing::RoomSink;
using testing::row_text;
using testing::ScreenRig;

struct FitCase {
  int start_col;
  int length;
  bool line_end;
  int end_row;
  int end_col;
};

TEST(ScreenFitRule, BreaksOnlyBeforeItemsThatDoNotFit) {
  const FitCase cases[] = {
      {1, 79, true, 11, 1},    // one row, next output at column 1 below
      {1, 80, true, 11, 1},    // a full row and its line end take one row
      {2, 80, false, 11, 81},  // line end first, then the whole row
      {2, 79, false, 10, 81},  // ends exactly in column 80
      {1, 100, false, 11, 21},
      {40, 0, true, 11, 1},  // an empty item is never preceded by a line end
      {81, 0, true, 11, 1},  // from the full row state a line end moves one row
      {81, 1, false, 11, 2},
  };
  for (const FitCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "col " << c.start_col << " length " << c.length);
    auto rig = ScreenRig::console(80, 25, 10, 1);
    if (c.start_col > 1) {
      rig.screen.place_cursor(10, c.start_col == 81 ? 80 : c.start_col);
      if (c.start_col == 81) rig.screen.print("x", false);
    }
    rig.screen.print(std::string(static_cast<std::size_t>(c.length), 'A'), c.line_end);
    EXPECT_EQ(rig.screen.row(), c.end_row);
    EXPECT_EQ(rig.screen.col(), c.end_col);
  }
}

TEST(ScreenFitRule, ProgressLineLeavesCursorAfterNumber) {
  auto rig = ScreenRig::console(80, 25, 5, 1);
  rig.screen.print("lines processed = ", false);
  rig.screen.print(number_form(12), false);
  EXPECT_EQ(rig.screen.col(), 23);
  EXPECT_EQ(row_text(rig.screen.grid(), 5).substr(0, 23), "lines processed =  12 .");
}

TEST(ScreenFitRule, StartColumnDecidesFirstBreak) {
  auto late = ScreenRig::console(80, 25, 3, 5);
  late.screen.print(std::string(79, 'B'), false);
  EXPECT_EQ(row_text(late.screen.grid(), 4), std::string(79, 'B') + ".");
  EXPECT_EQ(row_text(late.screen.grid(), 3), std::string(80, '.'));

  auto fits = ScreenRig::console(80, 25, 3, 5);
  fits.screen.print(std::string(76, 'C'), false);
  EXPECT_EQ(row_text(fits.screen.grid(), 3), "...." + std::string(76, 'C'));
}

TEST(ScreenScrolling, WindowScrollsAndLastRowKeepsItsContent) {
  auto rig = ScreenRig::console(80, 25, 1, 1);
  rig.screen.place_cursor(25, 1);
  rig.screen.print("bottom", false);
  rig.screen.place_cursor(1, 1);
  rig.screen.print("first", true);
  rig.screen.place_cursor(24, 1);
  rig.screen.print("last", true);
  EXPECT_EQ(rig.display.scrolls, std::vector<int>({24}));
  EXPECT_EQ(rig.screen.row(), 24);
  EXPECT_EQ(rig.screen.col(), 1);
  EXPECT_EQ(row_text(rig.screen.grid(), 23).substr(0, 5), "last.");
  EXPECT_EQ(row_text(rig.screen.grid(), 24), std::string(80, ' '));
  EXPECT_EQ(row_text(rig.screen.grid(), 25).substr(0, 7), "bottom.");
  // "first" left through the top, towards the scrollback.
  EXPECT_EQ(row_text(rig.screen.grid(), 1).substr(0, 5), ".....");

  // From row 25 a line end scrolls the window and lands on row 24.
  rig.screen.place_cursor(25, 7);
  rig.screen.print("", true);
  EXPECT_EQ(rig.screen.row(), 24);
  EXPECT_EQ(rig.display.scrolls.size(), 2u);
  EXPECT_EQ(row_text(rig.screen.grid(), 25).substr(0, 7), "bottom.");
}

TEST(ScreenScrolling, StartOnLastRowScrollsOnceBeforeFirstCharacter) {
  auto rig = ScreenRig::console(80, 25, 25, 3);
  EXPECT_EQ(rig.screen.cursor_row(), 24);
  EXPECT_TRUE(rig.display.scrolls.empty());
  rig.screen.print("hi", false);
  EXPECT_EQ(rig.display.scrolls, std::vector<int>({24}));
  EXPECT_EQ(rig.display.begins, 1);
  EXPECT_EQ(row_text(rig.screen.grid(), 24).substr(0, 5), "  hi ");
  rig.screen.print("more", false);
  EXPECT_EQ(rig.display.scrolls.size(), 1u);
}

TEST(ScreenPlaceCursor, RejectsOutOfRangeAndKeepsState) {
  struct Case {
    int row, col, code;
  } cases[] = {{0, 1, 5},  {26, 1, 5},  {1, 0, 5},   {1, 81, 5}, {-1, 1, 5},
               {1, -3, 5}, {256, 1, 5}, {25, 80, 0}, {24, 1, 0}, {1, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.row << "," << c.col);
    auto rig = ScreenRig::console(80, 25, 25, 4);
    EXPECT_EQ(raised_code([&] { rig.screen.place_cursor(c.row, c.col); }), c.code);
    if (c.code != 0) {
      EXPECT_EQ(rig.screen.row(), 24);
      EXPECT_EQ(rig.screen.col(), 4);
      EXPECT_TRUE(rig.display.scrolls.empty()) << "a pending scroll stays pending";
      EXPECT_EQ(rig.errors.state().number, c.code);
    } else {
      EXPECT_EQ(rig.screen.row(), c.row);
      EXPECT_EQ(rig.screen.col(), c.col);
      EXPECT_EQ(rig.display.scrolls.size(), 1u) << "placing the cursor counts as drawing";
    }
  }
}

// On a display larger than 255 each way the limit of 255 holds, not the display's size.
TEST(ScreenPlaceCursor, LargeDisplayStopsAt255) {
  struct Case {
    int row, col, code;
  } cases[] = {{255, 1, 0}, {1, 255, 0}, {255, 255, 0}, {256, 1, 5}, {1, 256, 5}, {300, 300, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.row << "," << c.col);
    auto rig = ScreenRig::console(300, 300, 10, 4);
    EXPECT_EQ(raised_code([&] { rig.screen.place_cursor(c.row, c.col); }), c.code);
    EXPECT_EQ(rig.screen.row(), c.code == 0 ? c.row : 10);
    EXPECT_EQ(rig.screen.col(), c.code == 0 ? c.col : 4);
  }
}

TEST(ScreenCursorRow, FullRowGivesRowOfNextCharacter) {
  for (auto [row, expected] : {std::pair{10, 11}, {23, 24}, {24, 24}, {25, 24}}) {
    auto rig = ScreenRig::console(80, 25, 1, 1);
    rig.screen.place_cursor(row, 1);
    rig.screen.print(std::string(80, 'x'), false);
    EXPECT_EQ(rig.screen.cursor_row(), expected) << row;
    EXPECT_EQ(rig.screen.row(), row);
  }
}

TEST(ScreenControlBytes, ActAsTheirTableSays) {
  auto rig = ScreenRig::console(80, 25, 1, 1);
  rig.screen.place_cursor(25, 1);
  rig.screen.print("keep", false);

  rig.screen.place_cursor(5, 17);
  rig.screen.print("\t", false);
  EXPECT_EQ(rig.screen.col(), 25);
  rig.screen.print("a\bb", false);  // backspace is a glyph
  EXPECT_EQ(row_text(rig.screen.grid(), 5).substr(16, 12), "        a\bb.");
  rig.screen.print("x\ry", false);  // CR inside a text is a line end
  EXPECT_EQ(rig.screen.row(), 6);
  EXPECT_EQ(rig.screen.col(), 2);
  rig.screen.print("\a", false);
  EXPECT_EQ(rig.display.bells, 1);
  EXPECT_EQ(rig.screen.col(), 2);

  rig.screen.place_cursor(24, 80);
  rig.screen.print("\x1c", false);  // right at the window's bottom edge: stays
  EXPECT_EQ(rig.screen.row(), 24);
  EXPECT_EQ(rig.screen.col(), 80);
  rig.screen.place_cursor(3, 80);
  rig.screen.print("\x1c", false);  // right from the last column: next row
  EXPECT_EQ(rig.screen.row(), 4);
  EXPECT_EQ(rig.screen.col(), 1);
  rig.screen.print("\x1d", false);  // left from column 1: previous row, last column
  EXPECT_EQ(rig.screen.row(), 3);
  EXPECT_EQ(rig.screen.col(), 80);
  rig.screen.print("\x1e\x1e", false);  // two bytes do not fit after column 80: a line end first
  EXPECT_EQ(rig.screen.row(), 2);
  rig.screen.print("\x1e", false);
  EXPECT_EQ(rig.screen.row(), 1);
  rig.screen.print("\x1e", false);  // top row: no move
  EXPECT_EQ(rig.screen.row(), 1);
  rig.screen.print("\x1f", false);
  EXPECT_EQ(rig.screen.row(), 2);
  rig.screen.place_cursor(25, 10);
  rig.screen.print("\x1f\x1e", false);  // outside the window: no move
  EXPECT_EQ(rig.screen.row(), 25);

  rig.screen.print("\x0c", false);
  EXPECT_EQ(rig.screen.row(), 1);
  EXPECT_EQ(rig.screen.col(), 1);
  for (int row = 1; row <= 24; ++row)
    EXPECT_EQ(row_text(rig.screen.grid(), row), std::string(80, ' '));
  EXPECT_EQ(row_text(rig.screen.grid(), 25).substr(0, 5), "keep.");
  rig.screen.place_cursor(9, 9);
  rig.screen.print("\x0b", false);
  EXPECT_EQ(rig.screen.row(), 1);
  EXPECT_EQ(rig.screen.col(), 1);
}

TEST(ScreenControlBytes, TabFromFullRowBreaksFirst) {
  auto rig = ScreenRig::console(80, 25, 1, 1);
  rig.screen.print(std::string(80, 'x'), false);
  rig.screen.print("\t", false);
  EXPECT_EQ(rig.screen.row(), 2);
  EXPECT_EQ(rig.screen.col(), 9);
}

// A tab from `before` glyphs on a row of `width`, and where the cursor ends.
struct TabCase {
  int width;
  int before;  // glyphs printed first, from column 1
  int row;
  int col;
};

// Rows narrower than 8 columns hold no tab stop: from column 1, from the last
// column, and from the full row (which breaks first), the tab ends at the full
// row.
std::vector<TabCase> narrow_tab_cases() {
  std::vector<TabCase> cases;
  for (int width = 1; width <= 8; ++width) {
    cases.push_back({width, 0, 1, width + 1});
    cases.push_back({width, width, 2, width + 1});
    if (width > 1) cases.push_back({width, width - 1, 1, width + 1});
  }
  return cases;
}

// On a display narrower than 8 columns no tab stop is ever reached: the tab
// ends at the full row. From 8 columns up the stops hold as they are.
TEST(ScreenControlBytes, TabOnNarrowDisplayEndsAtFullRow) {
  std::vector<TabCase> cases = narrow_tab_cases();
  cases.push_back({12, 9, 2, 9});  // a wider row still goes on to the stop
  for (const TabCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "width " << c.width << ", " << c.before << " before");
    auto rig = ScreenRig::console(c.width, 4, 1, 1);
    rig.display.max_scrolls = 100;
    Screen& screen = rig.screen;
    screen.print(std::string(static_cast<std::size_t>(c.before), 'x'), false);
    ASSERT_NO_THROW(screen.print("\t", false));
    EXPECT_EQ(screen.row(), c.row);
    EXPECT_EQ(screen.col(), c.col);
    // The spaces stand from where the tab began, or from column 1 after a break.
    const int first = c.row == 1 ? c.before + 1 : 1;
    const std::string row = row_text(screen.grid(), c.row);
    EXPECT_EQ(
        row.substr(static_cast<std::size_t>(first - 1), static_cast<std::size_t>(c.col - first)),
        std::string(static_cast<std::size_t>(c.col - first), ' '));
    // From the full row the next glyph starts the next row.
    if (c.col == c.width + 1) {
      screen.print("A", false);
      EXPECT_EQ(screen.grid().at(c.row + 1, 1).ch, 'A');
    }
  }
}

// The teletype path's tab: spaces to the next stop, or to the end of a row that
// holds no further stop; from a full row it goes on at the start of the next.
TEST(ScreenConsoleOut, TabEndsAtItsStopOrTheFullRow) {
  std::vector<TabCase> cases = narrow_tab_cases();
  for (const TabCase c : {TabCase{12, 9, 1, 13},
                          {12, 12, 2, 9},
                          {40, 2, 1, 9},
                          {40, 8, 1, 17},
                          {40, 35, 1, 41},
                          {40, 40, 2, 9}})
    cases.push_back(c);
  for (const TabCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "width " << c.width << ", " << c.before << " before");
    auto rig = ScreenRig::console(c.width, 4, 1, 1);
    rig.display.max_scrolls = 100;
    Screen& screen = rig.screen;
    screen.console_out(std::string(static_cast<std::size_t>(c.before), 'x'));
    ASSERT_NO_THROW(screen.console_out("\t"));
    EXPECT_EQ(screen.row(), c.row);
    EXPECT_EQ(screen.col(), c.col);
    screen.console_out("A");
    const int next_row = c.col == c.width + 1 ? c.row + 1 : c.row;
    const int next_col = c.col == c.width + 1 ? 1 : c.col;
    EXPECT_EQ(screen.grid().at(next_row, next_col).ch, 'A');
  }
}

TEST(ScreenStream, WritesBytesAndKeepsCursorRow) {
  auto rig = ScreenRig::stream();
  EXPECT_EQ(rig.screen.cursor_row(), 24);
  rig.screen.print("\xDA\xC4\xBF", true);
  rig.screen.print(std::string("a\nb\0c\rd", 7), false);
  rig.screen.print("", true);
  EXPECT_EQ(rig.sink.data, std::string("\xDA\xC4\xBF\r\na\r\nbc\r\nd\r\n"));
  EXPECT_EQ(rig.screen.cursor_row(), 24);
}

// Each byte that the stream treats apart, alone in an item that a line end
// does not follow: the item may go out as it is only when none is there.
TEST(ScreenStream, EachSpecialByteAloneInAnItem) {
  using namespace std::string_literals;
  struct Case {
    std::string item;
    std::string written;
    int col;  // the stream column after it
  };
  const Case cases[] = {
      {"c\rd", "c\r\nd", 2}, {"c\nd", "c\r\nd", 2}, {"c\0d"s, "cd", 3},  {"c\td", "c\td", 10},
      {"c\vd", "c\vd", 2},   {"c\fd", "c\fd", 2},   {"c\ad", "c\ad", 4}, {"c\bd", "c\bd", 4},
  };
  for (const Case& c : cases) {
    auto rig = ScreenRig::stream();
    rig.screen.print(c.item, false);
    EXPECT_EQ(rig.sink.data, c.written) << ::testing::PrintToString(c.item);
    EXPECT_EQ(rig.screen.stream_col(), c.col) << ::testing::PrintToString(c.item);
  }
}

TEST(ScreenStream, RepeatedProgressAppendsUntilFitRuleBreaks) {
  auto rig = ScreenRig::stream();
  std::string expected;
  int col = 1;
  for (int count = 1; count <= 4; ++count) {
    rig.screen.place_cursor(20, 1);
    rig.screen.print("lines processed = ", false);
    rig.screen.print(number_form(static_cast<float>(count)), false);
    for (const std::string& piece :
         {std::string("lines processed = "), number_form(float(count))}) {
      if (col != 1 && static_cast<int>(piece.size()) > 80 - (col - 1)) {
        expected += "\r\n";
        col = 1;
      }
      expected += piece;
      col += static_cast<int>(piece.size());
    }
  }
  EXPECT_EQ(rig.sink.data, expected);
  EXPECT_NE(expected.find("\r\n"), std::string::npos) << "four progress lines pass column 80";
  EXPECT_EQ(rig.screen.cursor_row(), 20);
}

// A pair of items gives the bytes and the column of two prints, wherever the
// line stands, whether they fit, whether the sink's room holds them, and
// whether the two lie side by side in memory (the one-copy way).
TEST(ScreenStream, PairPrintsAsTwoPrints) {
  const std::string firsts[] = {"", "lines processed = ", std::string(79, 'a'),
                                std::string(85, 'b')};
  const std::string seconds[] = {"", " 7 ", " 1234567 ", std::string(81, 'c')};
  for (const std::size_t room :
       {std::size_t{0}, std::size_t{3}, std::size_t{30}, std::size_t{4096}}) {
    for (int start = 1; start <= 90; start += 7) {
      for (const std::string& first : firsts) {
        for (const std::string& second : seconds) {
          for (const bool adjacent : {false, true}) {
            const std::string joined = first + second;
            const Text a = adjacent ? Text(joined).substr(0, first.size()) : Text(first);
            const Text b = adjacent ? Text(joined).substr(first.size()) : Text(second);
            Errors errors;
            RoomSink paired_sink(room);
            RoomSink single_sink(room);
            Screen paired(ScreenSetup{}, errors, nullptr, &paired_sink);
            Screen single(ScreenSetup{}, errors, nullptr, &single_sink);
            const std::string lead(static_cast<std::size_t>(start - 1), 'x');
            for (Screen* screen : {&paired, &single}) screen->print(lead, false);
            paired.print_pair(PlainText::made_plain(a), PlainText::made_plain(b));
            single.print(PlainText::made_plain(first), false);
            single.print(PlainText::made_plain(second), false);
            paired.sync();
            single.sync();
            const std::string what =
                "room " + std::to_string(room) + ", column " + std::to_string(start) +
                ", lengths " + std::to_string(first.size()) + " and " +
                std::to_string(second.size()) + (adjacent ? ", side by side" : "");
            ASSERT_EQ(paired_sink.data, single_sink.data) << what;
            ASSERT_EQ(paired.stream_col(), single.stream_col()) << what;
          }
        }
      }
    }
  }
}

TEST(ScreenStream, TabMovesStreamColumnToNextStop) {
  for (auto [before, after] : {std::pair{1, 9}, {8, 9}, {9, 17}, {16, 17}}) {
    auto rig = ScreenRig::stream();
    rig.screen.print(std::string(static_cast<std::size_t>(before - 1), 'x') + "\t", false);
    EXPECT_EQ(rig.screen.stream_col(), after) << before;
  }
}

// Printed bytes and those of the console path are gathered in the order
// written, and everything is handed over before anything that may wait.
TEST(ScreenStream, HandsOverBeforeWaitsInTheOrderWritten) {
  const std::pair<const char*, std::function<void(Screen&)>> cases[] = {
      {"sync", [](Screen& s) { s.sync(); }},
      {"before a write that may wait", [](Screen& s) { s.hand_over_stream(); }},
      {"before a wait", [](Screen& s) { s.before_wait(); }},
      {"finish", [](Screen& s) { s.finish(); }},
  };
  for (const auto& [what, act] : cases) {
    auto rig = ScreenRig::stream();
    rig.screen.print("lines processed = ", false);
    rig.screen.console_out("CON");
    rig.screen.print(" 7 ", true);
    EXPECT_EQ(rig.sink.handed, 0u) << what;
    act(rig.screen);
    EXPECT_EQ(rig.sink.handed, rig.sink.data.size()) << what;
    EXPECT_EQ(rig.sink.data.substr(0, 26), "lines processed = CON 7 \r\n") << what;
  }
}

TEST(ScreenConsoleOut, WritesLikeATeletypeBelowTheCursor) {
  auto rig = ScreenRig::console(80, 25, 1, 1);
  rig.screen.place_cursor(24, 1);
  rig.screen.print("lines processed =  3 ", false);
  rig.screen.console_out("\r\n");
  rig.screen.note_line_end();
  rig.screen.console_out("Oops");
  rig.screen.console_out("\r\n");
  rig.screen.note_line_end();
  // Row 24 to 25 is a move; the line end on row 25 scrolls the whole display.
  EXPECT_EQ(rig.display.scrolls, std::vector<int>({25}));
  EXPECT_EQ(row_text(rig.screen.grid(), 23).substr(0, 21), "lines processed =  3 ");
  EXPECT_EQ(row_text(rig.screen.grid(), 24).substr(0, 5), "Oops.");
  EXPECT_EQ(rig.screen.row(), 25);
  EXPECT_EQ(rig.screen.col(), 1);
  EXPECT_GE(rig.display.syncs, 1);
}

// A display that keeps what it was given to show at each moment it may paint.
class PaintLog final : public Display {
 public:
  void scroll(const Grid& grid, int bottom) override { note(grid, "scroll", bottom, 0); }
  void bell() override { log.push_back("bell"); }
  void changed(const Grid&) override {}
  void sync(const Grid& grid, int row, int col) override { note(grid, "sync", row, col); }
  void before_wait(const Grid& grid, int row, int col) override { note(grid, "wait", row, col); }
  void pace(const Grid& grid) override { note(grid, "pace", 0, 0); }
  void begin() override { log.push_back("begin"); }
  void finish(const Grid& grid, int row, int col) override { note(grid, "finish", row, col); }

  std::vector<std::string> log;

 private:
  void note(const Grid& grid, const char* what, int row, int col) {
    std::string entry = std::string(what) + " " + std::to_string(row) + "," + std::to_string(col);
    for (int r = 1; r <= grid.height(); ++r) entry += "\n" + row_text(grid, r);
    log.push_back(entry);
  }
};

// The progress pair in console mode is kept aside between paints. Whatever
// follows it (a paint, a wait, a report at the cursor, printing, a line end
// that scrolls, another pair elsewhere or shorter), the display is given at
// every moment the cells and cursor of the two plain prints made at once,
// from where the line stands, whether the pair fits in the row or not.
TEST(ScreenConsoleProgress, KeptPairIsInTheGridWheneverItCanBeSeen) {
  struct Case {
    const char* name;
    std::function<void(Screen&)> after;  // after every pair
  };
  const Case cases[] = {
      {"nothing", [](Screen&) {}},
      {"sync", [](Screen& s) { s.sync(); }},
      {"pace", [](Screen& s) { s.pace(); }},
      {"a wait",
       [](Screen& s) {
         s.sync();
         s.before_wait();
       }},
      {"a report at the cursor", [](Screen& s) { s.console_out("\r\nERROR 57\r\n"); }},
      {"a print", [](Screen& s) { s.print(Text("x"), false); }},
      {"a print with a line end", [](Screen& s) { s.print(PlainText("y"), true); }},
      {"a line end", [](Screen& s) { s.line_end(); }},
      {"a pair on another row",
       [](Screen& s) {
         const int row = s.row();
         s.place_cursor(3, 70);
         s.print_pair(PlainText("ab"), PlainText("cd"));
         s.place_cursor(row, 1);
       }},
  };
  struct Start {
    int row;
    int col;
  };
  // Row 24 scrolls at a line end; from column 55 only the short forms fit.
  const Start starts[] = {{20, 1}, {24, 1}, {12, 55}, {12, 70}};
  const std::vector<float> runs[] = {
      {1, 2, 3, 9, 10, 11, 99, 100},
      {9999998, 9999999, 10000000, 10000001, 10000005, 10000006},  // shorter forms keep tails
  };
  for (const Case& c : cases) {
    for (const Start start : starts) {
      for (const std::vector<float>& counts : runs) {
        for (std::size_t every : {std::size_t{1}, std::size_t{3}}) {
          Errors errors;
          PaintLog kept_log;
          PaintLog plain_log;
          const ScreenSetup setup{true, 80, 25, 1, 1};
          Screen kept(setup, errors, &kept_log, nullptr);
          Screen plain(setup, errors, &plain_log, nullptr);
          CountForm kept_count(PlainText("lines processed = "));
          CountForm plain_count;
          const std::string what = std::string(c.name) + ", from " + std::to_string(start.row) +
                                   "," + std::to_string(start.col) + ", counts from " +
                                   std::to_string(counts.front()) + ", every " +
                                   std::to_string(every);
          for (std::size_t i = 0; i < counts.size(); ++i) {
            for (Screen* screen : {&kept, &plain}) screen->place_cursor(start.row, start.col);
            kept.print_pair(kept_count.prefix(), kept_count.of(counts[i]));
            plain.print(PlainText("lines processed = "), false);
            plain.print(plain_count.of(counts[i]), false);
            if (i % every == 0) {
              c.after(kept);
              c.after(plain);
            }
            ASSERT_EQ(kept.row(), plain.row()) << what;
            ASSERT_EQ(kept.col(), plain.col()) << what;
            ASSERT_EQ(kept.cursor_row(), plain.cursor_row()) << what;
            ASSERT_EQ(kept_log.log, plain_log.log) << what << ", after count " << counts[i];
          }
          kept.finish();
          plain.finish();
          ASSERT_EQ(kept_log.log, plain_log.log) << what << ", at the end";
          for (int r = 1; r <= 25; ++r)
            ASSERT_EQ(row_text(kept.grid(), r), row_text(plain.grid(), r)) << what;
        }
      }
    }
  }
}

// The progress lines of a run of counts at once are those printed one at a
// time: through every count whose form grows a digit (9 to 10, 99 to 100, and
// on to ten million, where the exponent forms begin) and past 2^24, where the
// count stops growing. The stream gets the same bytes and column from any
// column, whether its room holds the run or not; the console the same cells,
// cursor and paints, where the line fits and where it breaks and scrolls.
TEST(ScreenCounts, ARunOfCountsPrintsAsEachInTurn) {
  const float firsts[] = {0,      5,       95,       995,      9995,    99995,
                          999995, 9999990, 10000003, 16777190, 16777216};
  const std::uint32_t runs[] = {1, 2, 7, 25};
  constexpr std::uint32_t kLines = 50;
  const auto one_at_a_time = [](Screen& screen, int row, int col, float first) {
    float count = first;
    for (std::uint32_t i = 0; i < kLines; ++i) {
      count += 1.0f;
      screen.place_cursor(row, col);
      screen.print("lines processed = ", false);
      screen.print(number_form(count), false);
    }
  };
  const auto in_runs = [](Screen& screen, int row, int col, float first, std::uint32_t run) {
    CountForm form(PlainText("lines processed = "));
    float count = first;
    for (std::uint32_t done = 0; done < kLines;) {
      const std::uint32_t lines = std::min(run, kLines - done);
      screen.print_counts(row, col, form, count, lines);
      for (std::uint32_t i = 0; i < lines; ++i) count += 1.0f;
      done += lines;
    }
  };
  for (const float first : firsts) {
    for (const std::uint32_t run : runs) {
      for (const std::size_t room :
           {std::size_t{0}, std::size_t{100}, std::size_t{700}, std::size_t{65536}}) {
        for (const int lead : {0, 30, 75}) {
          const std::string what = "from " + std::to_string(first) + ", runs of " +
                                   std::to_string(run) + ", room " + std::to_string(room) +
                                   ", lead " + std::to_string(lead);
          Errors errors;
          RoomSink bulk_sink(room);
          RoomSink single_sink(room);
          Screen bulk(ScreenSetup{}, errors, nullptr, &bulk_sink);
          Screen single(ScreenSetup{}, errors, nullptr, &single_sink);
          for (Screen* screen : {&bulk, &single})
            screen->print(std::string(static_cast<std::size_t>(lead), 'x'), false);
          in_runs(bulk, 20, 1, first, run);
          one_at_a_time(single, 20, 1, first);
          bulk.sync();
          single.sync();
          ASSERT_EQ(bulk_sink.data, single_sink.data) << what;
          ASSERT_EQ(bulk.stream_col(), single.stream_col()) << what;
          ASSERT_EQ(bulk.cursor_row(), single.cursor_row()) << what;
        }
      }
      struct Place {
        int width;
        int row;
        int col;
      };
      // At column 50 the plain forms fit in 80 columns; at column 60 the
      // longer ones do not, and in 30 columns none does.
      for (const Place place :
           {Place{80, 12, 1}, Place{80, 24, 50}, Place{80, 24, 60}, Place{30, 24, 1}}) {
        const std::string what = "from " + std::to_string(first) + ", runs of " +
                                 std::to_string(run) + ", width " + std::to_string(place.width) +
                                 " at " + std::to_string(place.row) + "," +
                                 std::to_string(place.col);
        Errors errors;
        PaintLog bulk_log;
        PaintLog single_log;
        const ScreenSetup setup{true, place.width, 25, 1, 1};
        Screen bulk(setup, errors, &bulk_log, nullptr);
        Screen single(setup, errors, &single_log, nullptr);
        in_runs(bulk, place.row, place.col, first, run);
        one_at_a_time(single, place.row, place.col, first);
        ASSERT_EQ(bulk.row(), single.row()) << what;
        ASSERT_EQ(bulk.col(), single.col()) << what;
        bulk.finish();
        single.finish();
        ASSERT_EQ(bulk_log.log, single_log.log) << what;
      }
    }
  }
}

// In stream mode the pairs of plain counts are put by a period laid out once
// and patched; the bytes are those of the pairs printed one at a time, in any
// width (whose columns may take a first line to come round, or too long for a
// period), from any column, across every digit count that grows and the end
// of the plain forms at ten million, in runs of any length begun at any last
// digit, with prefixes that leave the digits of one pair within eight bytes
// of the next, and in rooms too small for a run.
TEST(ScreenCounts, ThePeriodPutsThePairsPrintedOneAtATime) {
  struct Prefix {
    PlainText text;
    std::vector<int> widths;
  };
  const Prefix prefixes[] = {
      {PlainText("lines processed = "), {1, 17, 20, 26, 27, 40, 45, 79, 80, 81, 132, 255}},
      // Nothing between the pairs' digits; at 205 columns some digit counts
      // take too long to come round for a period.
      {PlainText(""), {1, 9, 40, 80, 205}},
      {PlainText("n="), {6, 11, 80}},
  };
  const float firsts[] = {0, 3, 95, 985, 9990, 99995, 999989, 9999950};
  const std::uint32_t runs[] = {1, 9, 10, 23, 137, 400};
  constexpr std::uint32_t kLines = 400;
  const auto check = [&](PlainText prefix, int width, int lead, float first, std::uint32_t run,
                         std::size_t room, const char* between = "") {
    const std::string what = "prefix \"" + std::string(prefix.text()) + "\", width " +
                             std::to_string(width) + ", lead " + std::to_string(lead) + ", from " +
                             std::to_string(first) + ", runs of " + std::to_string(run) +
                             ", room " + std::to_string(room) + ", between \"" + between + "\"";
    Errors errors;
    RoomSink bulk_sink(room);
    RoomSink single_sink(room);
    const ScreenSetup setup{false, width, 25, 10, 1};
    Screen bulk(setup, errors, nullptr, &bulk_sink);
    Screen single(setup, errors, nullptr, &single_sink);
    for (Screen* screen : {&bulk, &single})
      screen->print(std::string(static_cast<std::size_t>(lead), 'x'), false);
    CountForm form(prefix);
    float count = first;
    // The first count is formed anew: the runs after it are plain ones.
    for (std::uint32_t done = 0; done < kLines;) {
      const std::uint32_t lines = done == 0 ? 1 : std::min(run, kLines - done);
      bulk.print_counts(10, 1, form, count, lines);
      for (std::uint32_t i = 0; i < lines; ++i) {
        count += 1.0f;
        single.place_cursor(10, 1);
        single.print(prefix.text(), false);
        single.print(number_form(count), false);
      }
      done += lines;
      if (*between != '\0')
        for (Screen* screen : {&bulk, &single}) screen->print(between, false);
    }
    bulk.sync();
    single.sync();
    ASSERT_EQ(bulk_sink.data, single_sink.data) << what;
    ASSERT_EQ(bulk.stream_col(), single.stream_col()) << what;
  };
  for (const Prefix& prefix : prefixes)
    for (const int width : prefix.widths)
      for (const int lead : {0, 1, 17, 62, 79})
        for (const float first : firsts)
          for (const std::uint32_t run : runs) check(prefix.text, width, lead, first, run, 65536);
  // Rooms that take a few pairs, or none.
  for (const std::size_t room : {0, 37, 100, 700, 2000})
    for (const float first : {95.0f, 99995.0f})
      for (const std::uint32_t run : {10u, 137u, 400u})
        check(PlainText("lines processed = "), 80, 30, first, run, room);
  // Something else printed between the runs moves the column off the period.
  for (const int width : {27, 80, 255})
    for (const float first : firsts)
      for (const std::uint32_t run : {23u, 137u})
        check(PlainText("lines processed = "), width, 0, first, run, 65536, "xyz");
}

}  // namespace
}  // namespace rt
