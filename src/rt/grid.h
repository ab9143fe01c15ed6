// The display as a grid of character cells. Rows and columns count from 1.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace rt {

struct Cell {
  bool operator==(const Cell&) const = default;
  std::uint8_t ch = ' ';
  std::uint8_t attr = 7;
  // Known cells hold what the program drew; the others still show whatever the
  // terminal had before the program started, so they are never painted over.
  bool known = false;
};

class Grid {
 public:
  Grid(int width, int height);

  int width() const { return width_; }
  int height() const { return height_; }

  Cell at(int row, int col) const {
    const std::uint32_t cell = cells_[index(row, col)];
    return Cell{static_cast<std::uint8_t>(cell), static_cast<std::uint8_t>(cell >> 8),
                (cell & kKnown) != 0};
  }
  void put(int row, int col, std::uint8_t ch, std::uint8_t attr);
  void put_run(int row, int col, const std::uint8_t* bytes, int count, std::uint8_t attr) {
    std::uint32_t* cell = &cells_[index(row, col)];
    const std::uint32_t high = pack(0, attr);
#if defined(__SSE2__)
    // Bytes widened to cells eight or four at a time, the last group
    // overlapping cells already put: the progress line's runs are short.
    const __m128i zero = _mm_setzero_si128();
    const __m128i highs = _mm_set1_epi32(static_cast<int>(high));
    const auto put8 = [&](int at) {
      const __m128i words =
          _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + at)), zero);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(cell + at),
                       _mm_or_si128(_mm_unpacklo_epi16(words, zero), highs));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(cell + at + 4),
                       _mm_or_si128(_mm_unpackhi_epi16(words, zero), highs));
    };
    const auto put4 = [&](int at) {
      int four;
      std::memcpy(&four, bytes + at, 4);
      const __m128i words = _mm_unpacklo_epi8(_mm_cvtsi32_si128(four), zero);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(cell + at),
                       _mm_or_si128(_mm_unpacklo_epi16(words, zero), highs));
    };
    if (count >= 8) {
      int i = 0;
      for (; i + 8 <= count; i += 8) put8(i);
      if (i < count) put8(count - 8);
      return;
    }
    if (count >= 4) {
      put4(0);
      put4(count - 4);
      return;
    }
#endif
    for (int i = 0; i < count; ++i) cell[i] = bytes[i] | high;
  }

  // Rows top+1..bottom move up by one; `bottom` becomes blank with `attr`.
  void scroll_up(int top, int bottom, std::uint8_t attr);
  void clear_rows(int top, int bottom, std::uint8_t attr);

 private:
  std::size_t index(int row, int col) const {
    return static_cast<std::size_t>(row - 1) * width_ + (col - 1);
  }
  void fill(std::size_t from, std::size_t to, std::uint8_t ch, std::uint8_t attr);
  // One cell's word: the character, the attribute and the known mark.
  static std::uint32_t pack(std::uint8_t ch, std::uint8_t attr) {
    return ch | static_cast<std::uint32_t>(attr) << 8 | kKnown;
  }
  static constexpr std::uint32_t kKnown = 1u << 16;

  int width_;
  int height_;
  // Character, attribute and the known mark packed in one word per cell, so
  // that a run of text is one short loop.
  std::vector<std::uint32_t> cells_;
};

}  // namespace rt
