// Code page 437 glyphs as Unicode code points and UTF-8.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

char32_t cp437_code_point(std::uint8_t code);

// The UTF-8 bytes of the glyph of `code` (1 to 3 bytes).
std::string_view cp437_utf8(std::uint8_t code);

}  // namespace platform
