// Screens as cells: the text a terminal shows, and the builder for what a
// run must leave on it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kit {

std::string utf8(std::u32string_view text);
void append_utf8(std::string& out, char32_t c);

// How a terminal shows code page 437 text: ASCII as it is, the frame codes of
// the start-up box as box-drawing characters. Any other byte shows as U+FFFD so
// that it never compares equal by accident.
std::u32string glyphs(std::string_view cp437);

// A screen of blanks to write the expected text into.
class Cells {
 public:
  Cells(int rows, int cols);

  // Overwrites the cells from row, col on (from 1); nothing runs past the last
  // column.
  Cells& put(int row, int col, std::u32string_view text);
  Cells& put(int row, int col, std::string_view ascii_or_cp437) {
    return put(row, col, glyphs(ascii_or_cp437));
  }
  Cells& put(int row, int col, const char* ascii_or_cp437) {
    return put(row, col, std::string_view(ascii_or_cp437));
  }

  // Each row as UTF-8, all columns: what Emulator::rows() gives.
  std::vector<std::string> utf8_rows() const;

 private:
  int cols_;
  std::vector<std::u32string> rows_;
};

}  // namespace kit
