#include "rt/line_ends.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

namespace rt {
namespace {

// The marks byte by byte: NUL, CR and 1Ah.
std::vector<std::uint32_t> marks_one_by_one(const std::uint8_t* bytes, std::size_t count,
                                            std::uint32_t offset) {
  std::vector<std::uint32_t> marks;
  for (std::size_t i = 0; i < count; ++i)
    if (bytes[i] == 0 || bytes[i] == '\r' || bytes[i] == 0x1A)
      marks.push_back(offset + static_cast<std::uint32_t>(i));
  return marks;
}

// Random blocks of the marked bytes among others (LF, a tab, 1Bh, 0Bh, and
// bytes above 127 whose low half is that of a marked one), every length up
// to a few hundred, cut into pieces: the vector marks are the byte-by-byte
// ones. Each block ends its memory, so that a load past it shows.
TEST(LineEnds, VectorMarksAreTheBytewiseOnes) {
  if (best_line_scan() != LineScan::vector) GTEST_SKIP() << "no AVX2 here";
  const std::uint8_t alphabet[] = {'a',  ' ',  '\r', '\n', 0,    0x1A, '\t',
                                   0x1B, 0x0B, 0x8D, 0xFF, 0x10, 0x1D, 0x9A};
  std::mt19937 random(11);
  for (int round = 0; round < 4000; ++round) {
    const std::size_t size = random() % 400;
    const auto block = std::make_unique<std::uint8_t[]>(size + 1);
    // Runs of a byte at times, so that CR LF pairs and long plain runs occur.
    for (std::size_t i = 0; i < size; ++i)
      block[i] = i > 0 && random() % 3 == 0 ? block[i - 1] : alphabet[random() % sizeof alphabet];
    const std::uint8_t* readable = block.get() + size;
    std::vector<std::uint32_t> out(line_ends_room(size));
    std::uint32_t* end = out.data();
    std::vector<std::uint32_t> expected;
    for (std::size_t at = 0; at < size;) {
      // Pieces of whole 64-byte steps but the last, as a stretch marks them.
      const std::size_t piece = std::min<std::size_t>(size - at, 64 * (1 + random() % 3));
      end = mark_line_ends(block.get() + at, piece, readable, 100 + static_cast<std::uint32_t>(at),
                           end, random() % 2 == 0);
      const std::vector<std::uint32_t> more =
          marks_one_by_one(block.get() + at, piece, 100 + static_cast<std::uint32_t>(at));
      expected.insert(expected.end(), more.begin(), more.end());
      at += piece;
    }
    ASSERT_EQ(std::vector<std::uint32_t>(out.data(), end), expected) << "round " << round;
  }
}

}  // namespace
}  // namespace rt
