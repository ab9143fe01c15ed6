/*
 * Encodes code points as UTF-8 and keeps a grid of them, one code point to a cell, so that an
 * expected screen can be compared as strings. Code page 437 text passes through glyphs() before
 * put() lays it into a row, and utf8_rows() encodes the rows only at the end, so columns count
 * code points, not bytes.
 */
#include "support/cells.h"

namespace kit {

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    // Two bytes carry 5 + 6 bits: U+00E9 gives 0xC0 | 3 and 0x80 | 0x29, that is C3 A9.
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string utf8(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

std::u32string glyphs(std::string_view cp437) {
  std::u32string out;
  for (char byte : cp437) {
    switch (static_cast<unsigned char>(byte)) {
      case 0xDA:
        out += U'\u250C';
        break;  // ┌
      case 0xC4:
        out += U'\u2500';
        break;  // ─
      case 0xBF:
        out += U'\u2510';
        break;  // ┐
      case 0xB3:
        out += U'\u2502';
        break;  // │
      case 0xC3:
        out += U'\u251C';
        break;  // ├
      case 0xB4:
        out += U'\u2524';
        break;  // ┤
      case 0xC0:
        out += U'\u2514';
        break;  // └
      case 0xD9:
        out += U'\u2518';
        break;  // ┘
      default:
        // Without the unsigned cast, bytes from 0x80 up would be negative where char is signed and
        // would pass as ASCII.
        out += static_cast<unsigned char>(byte) < 0x80 ? static_cast<char32_t>(byte) : U'\uFFFD';
    }
  }
  return out;
}

Cells::Cells(int rows, int cols)
    : cols_(cols), rows_(static_cast<std::size_t>(rows), std::u32string(cols, U' ')) {}

Cells& Cells::put(int row, int col, std::u32string_view text) {
  std::u32string& line = rows_.at(static_cast<std::size_t>(row - 1));
  // With 80 columns, "abc" put at column 79 leaves "ab": the indexes 78 and 79 fit, 80 ends the
  // loop.
  for (std::size_t i = 0; i < text.size() && col - 1 + static_cast<int>(i) < cols_; ++i)
    line[static_cast<std::size_t>(col - 1) + i] = text[i];
  return *this;
}

std::vector<std::string> Cells::utf8_rows() const {
  std::vector<std::string> out;
  for (const std::u32string& row : rows_) out.push_back(utf8(row));
  return out;
}

}  // namespace kit
