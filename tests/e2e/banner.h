// The start-up box and the usage lines as the tests expect them, put together
// from the box's description rather than taken from the program.
#pragma once

#include <string>
#include <vector>

namespace e2e {

inline const std::string kUsageLine1 = "ERROR: incorrect or missing filenames";
inline const std::string kUsageLine2 = "use KORVANEL <inputfile> <outputfile>";

// The seven box lines in code page 437 bytes, 79 each.
inline std::vector<std::string> banner_lines() {
  const auto rule = [](char left, char right) {
    return std::string(1, left) + std::string(77, '\xC4') + right;
  };
  const auto framed = [](const std::string& inside) { return "\xB3" + inside + "\xB3"; };
  const std::string stars(15, '*');
  return {
      rule('\xDA', '\xBF'),
      framed(stars + " KORVANEL - First line text extraction utility " + stars),
      framed(" Version 1.02" + std::string(64, ' ')),
      rule('\xC3', '\xB4'),
      framed(" Input file" + std::string(2, ' ') + ":" + std::string(63, ' ')),
      framed(" Output file" + std::string(1, ' ') + ":" + std::string(63, ' ')),
      rule('\xC0', '\xD9'),
  };
}

// How a terminal shows a line of the box: ASCII as it is, the frame codes as
// box-drawing characters. Any other byte shows as U+FFFD so that it never
// compares equal by accident.
inline std::u32string glyphs(const std::string& cp437) {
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
        out += static_cast<unsigned char>(byte) < 0x80 ? static_cast<char32_t>(byte) : U'\uFFFD';
    }
  }
  return out;
}

}  // namespace e2e
