/*
 * Checks the UTF-8 text of a few code page 437 glyphs, then that none of the 256 codes yields a
 * control byte.
 */
#include "platform/cp437.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(Cp437, GlyphsAsUtf8) {
  EXPECT_EQ(cp437_utf8(1), "\u263A");
  EXPECT_EQ(cp437_utf8(127), "\u2302");
  EXPECT_EQ(cp437_utf8(218), "\u250C");
  EXPECT_EQ(cp437_utf8(196), "\u2500");
  EXPECT_EQ(cp437_utf8('A'), "A");
  EXPECT_EQ(cp437_utf8(0x1B), "\u2190") << "ESC is shown, never sent";
  for (int code = 0; code < 256; ++code) {
    // Bytes are compared as unsigned: where char is signed, a UTF-8 byte such as 0xE2 is negative
    // and would count as below 0x20.
    for (char byte : cp437_utf8(static_cast<std::uint8_t>(code)))
      EXPECT_FALSE(static_cast<unsigned char>(byte) < 0x20 || byte == 0x7F) << code;
  }
}

}  // namespace
}  // namespace platform
