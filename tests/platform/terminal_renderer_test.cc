#include "platform/terminal_renderer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>

#include <random>

#include "platform/cp437.h"
#include "rt/fakes.h"
#include "rt/runtime.h"
#include "support/cells.h"
#include "support/emulator.h"
#include "support/pty.h"

namespace platform {
namespace {

using kit::Emulator;
using kit::Pty;

struct RendererRig {
  RendererRig(int width, int height, int row, int col, Charset charset = Charset::kUtf8)
      : session(::dup(pty.slave)),
        renderer(session, width, height, charset),
        screen(rt::ScreenSetup{true, width, height, row, col}, errors, &renderer, nullptr),
        emulator(height, width) {
    renderer.capture_into(&sent);
  }
  // What the terminal shows, given what stood there before the program drew.
  void expect_matches_grid(const std::vector<std::u32string>& before) {
    emulator.feed(sent);
    sent.clear();
    const rt::Grid& grid = screen.grid();
    for (int row = 1; row <= grid.height(); ++row) {
      for (int col = 1; col <= grid.width(); ++col) {
        const rt::Cell cell = grid.at(row, col);
        const char32_t want = cell.known ? cp437_code_point(cell.ch) : before[row - 1][col - 1];
        ASSERT_EQ(emulator.at(row, col), want) << "row " << row << " col " << col;
      }
    }
  }

  // The terminal takes a new size and the program hears of it, as after a
  // window change.
  void resize(unsigned short rows, unsigned short cols) {
    winsize size{rows, cols, 0, 0};
    ASSERT_EQ(::ioctl(pty.master, TIOCSWINSZ, &size), 0);
    emulator.resize(rows, cols);
    ::raise(SIGWINCH);
  }

  Pty pty;
  TerminalSession session;
  TerminalRenderer renderer;
  rt::Errors errors;
  rt::Screen screen;
  Emulator emulator;
  std::string sent;
};

// Random printing, placing, scrolling and teletype output: afterwards the
// terminal shows every cell that the grid knows.
TEST(TerminalRenderer, TerminalShowsTheGridAfterRandomOutput) {
  std::mt19937 random(1234);
  for (int round = 0; round < 20; ++round) {
    const int width = round % 2 ? 40 : 80;
    const int height = 25;
    RendererRig rig(width, height, 1 + static_cast<int>(random() % height), 1);
    try {
      for (int step = 0; step < 60; ++step) {
        switch (random() % 6) {
          case 0:
            rig.screen.print(std::string(random() % 100, static_cast<char>(random() % 256)),
                             random() % 2);
            break;
          case 1:
            rig.screen.place_cursor(1 + static_cast<int>(random() % height),
                                    1 + static_cast<int>(random() % width));
            break;
          case 2:
            rig.screen.line_end();
            break;
          case 3: {
            std::string bytes;
            for (int i = 0; i < 12; ++i) bytes += static_cast<char>(random() % 40);
            rig.screen.print(bytes, false);
            break;
          }
          case 4:
            rig.screen.console_out("report\r\n");
            break;
          default:
            rig.screen.sync();
        }
      }
    } catch (const rt::Raised&) {
    }
    rig.screen.sync();
    rig.emulator.feed(rig.sent);
    rig.sent.clear();
    const rt::Grid& grid = rig.screen.grid();
    for (int row = 1; row <= height; ++row) {
      for (int col = 1; col <= width; ++col) {
        const rt::Cell cell = grid.at(row, col);
        if (!cell.known) continue;
        ASSERT_EQ(rig.emulator.at(row, col), cp437_code_point(cell.ch))
            << "round " << round << " row " << row << " col " << col;
      }
    }
  }
}

TEST(TerminalRenderer, LeavesUndrawnCellsAndScrollsIntoScrollback) {
  RendererRig rig(80, 25, 25, 1);
  std::vector<std::u32string> before(25, std::u32string(80, U' '));
  for (int row = 1; row <= 25; ++row) {
    const std::string text = "old " + std::to_string(row);
    rig.emulator.feed("\x1b[" + std::to_string(row) + ";1H" + text);
    for (std::size_t i = 0; i < text.size(); ++i) before[row - 1][i] = text[i];
  }
  rig.screen.print("\xDA\xC4\xBF", false);  // the first character scrolls once
  rig.screen.sync();
  // Rows 1..24 moved up by one; row 25 kept "old 25".
  std::vector<std::u32string> after = before;
  for (int row = 0; row < 23; ++row) after[row] = before[row + 1];
  rig.expect_matches_grid(after);
  EXPECT_EQ(rig.emulator.at(23, 1), U'o') << "old 24 moved to row 23";
  EXPECT_EQ(rig.emulator.at(24, 1), U'┌');
  EXPECT_EQ(rig.emulator.at(24, 2), U'─');
  EXPECT_EQ(rig.emulator.at(25, 5), U'2');
  EXPECT_EQ(rig.emulator.scrollback().size(), 1u) << "the top line went to the scrollback";
}

TEST(TerminalRenderer, CoalescesRapidUpdates) {
  RendererRig rig(80, 25, 10, 1);
  std::size_t bytes = 0;
  for (int i = 0; i < 20000; ++i) {
    rig.screen.place_cursor(10, 1);
    rig.screen.print("lines processed = ", false);
    rig.screen.print(std::to_string(i), false);
    bytes += rig.sent.size();
    rig.sent.clear();
  }
  rig.screen.sync();
  bytes += rig.sent.size();
  // Every update sent on its own would take well over 20000 * 20 bytes.
  EXPECT_LT(bytes, 20000u * 2);
}

// A size notice that brings no new size draws the grid again where it stood
// (the window may have been at other sizes meanwhile): the terminal shows the
// same as without the notice, and what stood above stays.
TEST(TerminalRenderer, SizeNoticeWithoutNewSizeShowsTheSame) {
  std::vector<std::string> rows[2];
  int cursor[2][2];
  for (int notice = 0; notice < 2; ++notice) {
    RendererRig rig(80, 25, 20, 1);
    rig.emulator.feed("\x1b[19;1Hshell line\x1b[20;1H");
    rig.screen.print("first line", true);
    rig.screen.sync();
    if (notice) ::raise(SIGWINCH);
    rig.screen.print("second line", true);
    rig.screen.place_cursor(21, 5);
    rig.screen.print("x", false);
    rig.screen.finish();
    rig.emulator.feed(rig.sent);
    rows[notice] = rig.emulator.rows();
    cursor[notice][0] = rig.emulator.cursor_row();
    cursor[notice][1] = rig.emulator.cursor_col();
  }
  EXPECT_EQ(rows[1], rows[0]);
  EXPECT_EQ(rows[0][18].substr(0, 10), "shell line");
  EXPECT_EQ(cursor[1][0], cursor[0][0]);
  EXPECT_EQ(cursor[1][1], cursor[0][1]);
}

// A new size: the grid comes again below where the cursor stood, cut to the
// narrower terminal, and the end leaves the cursor on a row of its own.
TEST(TerminalRenderer, NewSizeDrawsTheGridAgainCutToTheTerminal) {
  RendererRig rig(80, 25, 10, 1);
  rig.screen.print(std::string(70, 'a') + "bbbbbbbbbb", true);
  rig.screen.print("count", false);
  rig.screen.sync();
  rig.emulator.feed(rig.sent);
  rig.sent.clear();
  rig.resize(20, 60);
  if (HasFatalFailure()) return;
  rig.screen.sync();
  rig.screen.finish();
  rig.emulator.feed(rig.sent);
  EXPECT_EQ(rig.sent.find("\x1b[2J"), std::string::npos) << "nothing of the screen is erased";
  const std::vector<std::string> rows = rig.emulator.rows();
  // Grid rows 10 and 11 come again where the old drawing began, which the
  // terminal kept: rows 10 and 11 of 20.
  EXPECT_EQ(rows[9], std::string(60, 'a'));
  EXPECT_EQ(rows[10], "count" + std::string(55, ' '));
  for (int row = 1; row <= 20; ++row)
    if (row != 10 && row != 11) {
      EXPECT_EQ(rows[row - 1], std::string(60, ' ')) << row;
    }
  EXPECT_EQ(rig.emulator.cursor_row(), 12);
  EXPECT_EQ(rig.emulator.cursor_col(), 1);
}

// A terminal made just as short as the drawing below the shell's lines needs:
// the drawing comes again where it began, and nothing scrolls, so no shell
// line is pushed away and no row is left blank below the drawing.
TEST(TerminalRenderer, ShorterTerminalThatStillHoldsTheDrawingScrollsNothing) {
  RendererRig rig(80, 25, 10, 1);
  for (int line = 1; line <= 9; ++line) rig.emulator.feed("shell " + std::to_string(line) + "\r\n");
  for (int line = 1; line <= 8; ++line) rig.screen.print("row " + std::to_string(line), true);
  rig.screen.print("count", false);
  rig.screen.sync();
  rig.emulator.feed(rig.sent);
  rig.sent.clear();
  rig.resize(18, 80);
  if (HasFatalFailure()) return;
  rig.screen.sync();
  rig.emulator.feed(rig.sent);
  const std::vector<std::string> rows = rig.emulator.rows();
  for (int line = 1; line <= 9; ++line)
    EXPECT_EQ(rows[line - 1].substr(0, 8), "shell " + std::to_string(line) + " ") << line;
  for (int line = 1; line <= 8; ++line)
    EXPECT_EQ(rows[line + 8].substr(0, 6), "row " + std::to_string(line) + " ") << line;
  EXPECT_EQ(rows[17].substr(0, 6), "count ");
  EXPECT_EQ(rig.emulator.scrollback(), std::vector<std::string>{});
}

// The bytes of each glyph on a terminal of each character set: UTF-8 as
// always; elsewhere line drawing from the DEC graphics set (double lines as
// single ones), letters in the terminal's own set, ? for what it lacks.
TEST(TerminalRenderer, GlyphsInTheTerminalsCharacterSet) {
  // Corners and a rule, a double corner, e acute, a face, degree, one half.
  const std::string text = "\xDA\xC4\xBF\xC9 \x82\x01\xF8\xAB";
  const std::pair<Charset, std::string> cases[] = {
      {Charset::kUtf8, "\u250C\u2500\u2510\u2554 \u00E9\u263A\u00B0\u00BD"},
      {Charset::kLatin1, "\x1b(0lqkl\x1b(B \xE9?\xB0\xBD"},
      {Charset::kLatin9, "\x1b(0lqkl\x1b(B \xE9?\xB0?"},
      {Charset::kAscii, "\x1b(0lqkl\x1b(B ??\x1b(0f\x1b(B?"},
  };
  for (const auto& [charset, glyphs] : cases) {
    RendererRig rig(80, 25, 5, 1, charset);
    rig.screen.print(text, false);
    rig.screen.sync();
    // Placed at row 5, column 1, and the cursor back at column 1 to wait.
    EXPECT_EQ(rig.sent, "\x1b[0m\x1b[?25l\x1b[?7l\x1b[5;1H" + glyphs + "\r")
        << static_cast<int>(charset);
  }
}

// Every glyph on a terminal that is not UTF-8 shows as itself, as a line of
// its shape, or as ?; no byte is one the terminal would take for a control,
// and after the end the terminal is back in its usual set.
TEST(TerminalRenderer, EveryGlyphShowsRightWithoutUtf8) {
  for (const Charset charset : {Charset::kLatin1, Charset::kLatin9, Charset::kAscii}) {
    RendererRig rig(32, 25, 1, 1, charset);
    // The bytes that act as controls when printed stand as blanks.
    const std::string controls = "\a\t\n\v\f\r\x1c\x1d\x1e\x1f";
    for (int row = 0; row < 8; ++row) {
      std::string line;
      for (int col = 0; col < 32; ++col) {
        const char code = static_cast<char>(row * 32 + col);
        line += controls.find(code) == std::string::npos ? code : ' ';
      }
      rig.screen.place_cursor(row + 1, 1);
      rig.screen.print(line, false);
    }
    rig.screen.finish();
    std::string as_utf8;  // what a terminal in this set shows, for the emulator
    for (const char byte : rig.sent) {
      const auto value = static_cast<unsigned char>(byte);
      ASSERT_FALSE(value >= 0x80 && value < 0xA0) << "a C1 control: " << int(value);
      ASSERT_FALSE(value >= 0x80 && charset == Charset::kAscii) << int(value);
      kit::append_utf8(as_utf8, value);
    }
    rig.emulator.feed(as_utf8);
    for (int code = 0; code < 256; ++code) {
      if (controls.find(static_cast<char>(code)) != std::string::npos) continue;
      const char32_t want = cp437_code_point(static_cast<std::uint8_t>(code));
      const char32_t shown = rig.emulator.at(code / 32 + 1, code % 32 + 1);
      const bool line = want >= 0x2500 && want < 0x2580;
      // libvterm shows the graphics set's less- and greater-or-equal slanted.
      const bool slanted = (want == U'≤' && shown == U'⩽') || (want == U'≥' && shown == U'⩾');
      EXPECT_TRUE(shown == want || shown == U'?' || slanted ||
                  (line && shown >= 0x2500 && shown < 0x2580))
          << "charset " << static_cast<int>(charset) << " code " << code;
    }
    rig.emulator.feed("\x1b[9;1Hqx");
    EXPECT_EQ(rig.emulator.at(9, 1), U'q') << "the usual set again";
  }
}

TEST(TerminalSession, StopSignalEndsRunWithTerminalHandedBack) {
  // The renderer's finish runs on the way out that a stop signal takes.
  Pty pty;
  const termios before = pty.modes();
  TerminalSession session(::dup(pty.slave));
  TerminalRenderer renderer(session, 80, 25);
  std::string sent;
  renderer.capture_into(&sent);
  rt::Errors errors;
  rt::Screen screen(rt::ScreenSetup{true, 80, 25, 5, 1}, errors, &renderer, nullptr);
  struct Stop final : rt::StopFlag {
    int pending() const override { return 2; }
  } stop;
  rt::Runtime runtime(errors, screen, nullptr, &stop, false);
  const int status = runtime
                         .run([&] {
                           screen.print("working", false);
                           runtime.check_stop();
                         })
                         .status;
  EXPECT_EQ(status, 130);
  EXPECT_EQ(pty.modes().c_lflag, before.c_lflag);
  EXPECT_NE(sent.find("\x1b[?25h"), std::string::npos) << "cursor shown again";
  EXPECT_NE(sent.find("\x1b[?7h"), std::string::npos) << "autowrap on again";
}

}  // namespace
}  // namespace platform
