#include "rt/bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace rt {
namespace {

// Bytes given as text, with room in front so that a scan can start off an
// eight-byte boundary.
std::size_t find_in(const std::string& text, std::uint8_t limit, std::size_t skew = 0) {
  std::vector<std::uint8_t> buffer(skew + text.size() + 1, 0);
  for (std::size_t i = 0; i < text.size(); ++i)
    buffer[skew + i] = static_cast<std::uint8_t>(text[i]);
  return find_below(buffer.data() + skew, text.size(), limit);
}

TEST(FindBelow, Table) {
  const std::string none(40, 'x');
  struct Case {
    const char* what;
    std::string bytes;
    std::uint8_t limit;
    std::size_t found;
  };
  const Case cases[] = {
      {"empty", "", 32, 0},
      {"nothing below", none, 32, 40},
      {"first byte", "\x1f" + none, 32, 0},
      {"last byte of the first word", "abcdefg\n" + none, 32, 7},
      {"first byte of the second word", "abcdefgh\t" + none, 32, 8},
      {"in the tail after whole words", "abcdefghijklmnop\r", 32, 16},
      {"last byte, shorter than a word", "abc\r", 32, 3},
      {"the limit itself is not below", std::string(16, ' '), 32, 16},
      {"one under the limit", std::string(9, ' ') + "\x1f", 32, 9},
      {"NUL below limit 1", "abcdefgh" + std::string(1, '\0'), 1, 8},
      {"limit 0 finds nothing", std::string(12, '\0'), 0, 12},
      {"high bytes are never below", "\x80\x9f\xc4\xff\x80\xff\xb3\xda\xff", 128, 9},
      {"DEL is below 128", "\x80\xff\x80\xff\x80\xff\x80\xff\x7f", 128, 8},
      {"escape among high bytes", "\xc4\xc4\x1b\xc4", 0x1b + 1, 2},
      {"escape is not below itself", "\xc4\xc4\x1b\xc4", 0x1b, 4},
      {"the first of two", "ab\ncd\rxyzzyzzy", 14, 2},
      // The borrow from a true find runs into the limit byte above it.
      {"limit byte right after a find",
       "abc\x0d\x0e"
       "defgh",
       14, 3},
      {"limit byte right before a find",
       "abc\x0e\x0d"
       "defgh",
       14, 4},
  };
  for (const Case& c : cases) {
    for (std::size_t skew = 0; skew < 8; ++skew)
      EXPECT_EQ(find_in(c.bytes, c.limit, skew), c.found) << c.what << ", skew " << skew;
  }
}

// Every byte value at every place of a block of 32, one of 16, a word and a
// tail, over a filler that a word-wide scan could get wrong: the limit itself
// (a borrow turns it into a mark), the byte just above it, and bytes with the
// high bit set.
TEST(FindBelow, EveryByteAtEveryPosition) {
  constexpr std::size_t kCount = 59;
  for (const int limit : {1, 10, 14, 27, 32, 100, 127, 128}) {
    const auto below = static_cast<std::uint8_t>(limit);
    for (const int filler : {limit, limit + 1, 0x80, 0xff}) {
      for (int value = 0; value < 256; ++value) {
        for (std::size_t at = 0; at < kCount; ++at) {
          std::vector<std::uint8_t> bytes(kCount, static_cast<std::uint8_t>(filler));
          bytes[at] = static_cast<std::uint8_t>(value);
          const std::size_t want = value < limit ? at : kCount;
          ASSERT_EQ(find_below(bytes.data(), kCount, below), want)
              << "limit " << limit << ", filler " << filler << ", byte " << value << " at " << at;
          // Counts that end before, at and after the byte.
          ASSERT_EQ(find_below(bytes.data(), at, below), at);
          ASSERT_EQ(find_below(bytes.data(), at + 1, below), value < limit ? at : at + 1);
        }
      }
    }
  }
}

// Two finds in one word: the lower one counts, whatever stands above it.
TEST(FindBelow, LowestOfSeveralInAWord) {
  for (std::size_t first = 0; first < 8; ++first) {
    for (std::size_t second = first + 1; second < 8; ++second) {
      std::vector<std::uint8_t> bytes(16, 'a');
      bytes[first] = '\n';
      bytes[second] = 0;
      EXPECT_EQ(find_below(bytes.data(), bytes.size(), 32), first) << first << ", " << second;
    }
  }
}

// The one-test form over 128 bytes: every byte value at every place, over the
// same fillers, and of two finds the lower, in either half or across them.
TEST(FindBelow128, EveryByteAtEveryPositionAndTheLowerOfTwo) {
  for (const int limit : {1, 14, 27, 128}) {
    const auto below = static_cast<std::uint8_t>(limit);
    for (const int filler : {limit, limit + 1, 0x80, 0xff}) {
      const std::vector<std::uint8_t> clean(128, static_cast<std::uint8_t>(filler));
      ASSERT_EQ(find_below_128(clean.data(), below), 128u) << limit << ", " << filler;
      for (int value = 0; value < 256; ++value) {
        for (std::size_t at = 0; at < 128; ++at) {
          std::vector<std::uint8_t> bytes = clean;
          bytes[at] = static_cast<std::uint8_t>(value);
          ASSERT_EQ(find_below_128(bytes.data(), below), value < limit ? at : 128u)
              << "limit " << limit << ", filler " << filler << ", byte " << value << " at " << at;
        }
      }
    }
  }
  for (const std::size_t first : {0u, 15u, 16u, 63u, 64u, 100u, 126u}) {
    for (const std::size_t second : {17u, 63u, 64u, 65u, 127u}) {
      if (second <= first) continue;
      std::vector<std::uint8_t> bytes(128, 'a');
      bytes[first] = '\r';
      bytes[second] = '\n';
      EXPECT_EQ(find_below_128(bytes.data(), 0x1B), first) << first << ", " << second;
    }
  }
}

// A run after sixteen readable bytes (a text after its key): letters and
// digits in those bytes never count, whatever the run's length, and one in the
// run counts wherever it stands.
TEST(HoldsLetterOrDigitLate, OnlyTheRunCounts) {
  for (std::size_t count = 0; count <= 40; ++count) {
    std::vector<std::uint8_t> bytes(16 + count + 16, 'a');
    std::fill(bytes.begin() + 16, bytes.begin() + 16 + static_cast<long>(count), ' ');
    const std::uint8_t* run = bytes.data() + 16;
    EXPECT_FALSE(holds_letter_or_digit_late(run, count)) << count;
    for (std::size_t at = 0; at < count; ++at) {
      for (const std::uint8_t value : {'0', '9', '@', 'Z', '`', 'z'}) {
        std::vector<std::uint8_t> marked = bytes;
        marked[16 + at] = value;
        EXPECT_TRUE(holds_letter_or_digit_late(marked.data() + 16, count))
            << count << ", " << value << " at " << at;
      }
      for (const std::uint8_t value : {'/', ':', '[', '{', '\xC1'}) {
        std::vector<std::uint8_t> marked = bytes;
        marked[16 + at] = value;
        EXPECT_FALSE(holds_letter_or_digit_late(marked.data() + 16, count))
            << count << ", " << int{value} << " at " << at;
      }
    }
  }
}

// Every byte value at every place of two blocks and a tail, over fillers from
// just outside each range: only 30h-39h, 40h-5Ah and 60h-7Ah count.
TEST(HoldsLetterOrDigit, EveryByteAtEveryPosition) {
  constexpr std::size_t kCount = 37;
  for (const int filler : {0x2F, 0x3A, 0x3F, 0x5B, 0x5F, 0x7B, 0xC1, 0xE1}) {
    ASSERT_FALSE(holds_letter_or_digit(
        std::vector<std::uint8_t>(kCount, static_cast<std::uint8_t>(filler)).data(), kCount));
    for (int value = 0; value < 256; ++value) {
      const bool counts = (value >= 0x30 && value <= 0x39) || (value >= 0x40 && value <= 0x5A) ||
                          (value >= 0x60 && value <= 0x7A);
      for (std::size_t at = 0; at < kCount; ++at) {
        std::vector<std::uint8_t> bytes(kCount, static_cast<std::uint8_t>(filler));
        bytes[at] = static_cast<std::uint8_t>(value);
        ASSERT_EQ(holds_letter_or_digit(bytes.data(), kCount), counts)
            << "filler " << filler << ", byte " << value << " at " << at;
        // A count that ends before the byte does not see it.
        ASSERT_FALSE(holds_letter_or_digit(bytes.data(), at)) << value << " at " << at;
      }
    }
  }
}

#if defined(__x86_64__)
// The vector marks of 32 bytes, each byte value at each place among fillers
// next to the ranges' ends: exactly the bit of each letter or digit is set.
[[gnu::target("avx2")]] std::uint32_t marks(const std::uint8_t* bytes) {
  return LetterOrDigitMarks32()(bytes);
}

TEST(LetterOrDigitMarks32, EveryByteAtEveryPosition) {
  if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2 here";
  for (const int filler : {0x2F, 0x3A, 0x3F, 0x5B, 0x5F, 0x7B, 0xC1, 0xE1}) {
    for (int value = 0; value < 256; ++value) {
      const bool counts = (value >= 0x30 && value <= 0x39) || (value >= 0x40 && value <= 0x5A) ||
                          (value >= 0x60 && value <= 0x7A);
      for (std::size_t at = 0; at < 32; ++at) {
        std::uint8_t bytes[32];
        std::fill(std::begin(bytes), std::end(bytes), static_cast<std::uint8_t>(filler));
        bytes[at] = static_cast<std::uint8_t>(value);
        ASSERT_EQ(marks(bytes), counts ? 1u << at : 0u)
            << "filler " << filler << ", byte " << value << " at " << at;
      }
    }
  }
}
#endif

// Every length a short-run copy handles on its own, and some beyond: the bytes
// arrive, and nothing around them is touched.
TEST(CopyBytes, EveryShortLength) {
  for (std::size_t count = 0; count <= 70; ++count) {
    std::vector<std::uint8_t> from(count);
    for (std::size_t i = 0; i < count; ++i) from[i] = static_cast<std::uint8_t>(i * 37 + 1);
    std::vector<std::uint8_t> to(count + 2, 0xEE);
    copy_bytes(to.data() + 1, from.data(), count);
    EXPECT_EQ(to.front(), 0xEE) << count;
    EXPECT_EQ(to.back(), 0xEE) << count;
    EXPECT_TRUE(std::equal(from.begin(), from.end(), to.begin() + 1)) << count;
  }
}

}  // namespace
}  // namespace rt
