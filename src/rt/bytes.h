// Scanning text for control bytes many at a time, and copying short runs: the
// hot paths look at every byte of a listing, and nearly all of them are ordinary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace rt {

// The index of the first byte below `limit` (at most 128), or `count` if none.
inline std::size_t find_below(const std::uint8_t* bytes, std::size_t count, std::uint8_t limit) {
  std::size_t i = 0;
  if (limit == 0) return count;
#if defined(__SSE2__)
  // Sixteen at a time: a byte is below the limit when the unsigned minimum of
  // it and limit - 1 is the byte itself.
  const __m128i top = _mm_set1_epi8(static_cast<char>(limit - 1));
  const auto below_top = [&](std::size_t at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
    return _mm_cmpeq_epi8(_mm_min_epu8(v, top), v);
  };
  // Long lines: two at a time, one test for both.
  for (; i + 32 <= count; i += 32) {
    if (_mm_movemask_epi8(_mm_or_si128(below_top(i), below_top(i + 16))) != 0) break;
  }
  for (; i + 16 <= count; i += 16) {
    if (const int marks = _mm_movemask_epi8(below_top(i)); marks != 0)
      return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(marks)));
  }
#endif
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHighs = 0x8080808080808080ull;
  const std::uint64_t below = kOnes * limit;
  // A borrow can only mark bytes above a true one, so the lowest mark is exact.
  const auto first_mark = [&](std::size_t at) {
    std::uint64_t word;
    std::memcpy(&word, bytes + at, 8);
    return (word - below) & ~word & kHighs;
  };
  for (; i + 8 <= count; i += 8) {
    if (const std::uint64_t marks = first_mark(i))
      return i + static_cast<std::size_t>(__builtin_ctzll(marks) / 8);
  }
  if (i == count) return count;
  // The tail as one last word that overlaps bytes already found clean.
  if (count >= 8) {
    const std::size_t at = count - 8;
    if (const std::uint64_t marks = first_mark(at))
      return at + static_cast<std::size_t>(__builtin_ctzll(marks) / 8);
    return count;
  }
  // Fewer than eight: two half words that may overlap.
  if (count >= 4) {
    const std::uint32_t below32 = 0x01010101u * limit;
    const auto half_marks = [&](std::size_t at) {
      std::uint32_t word;
      std::memcpy(&word, bytes + at, 4);
      return (word - below32) & ~word & 0x80808080u;
    };
    if (const std::uint32_t marks = half_marks(0))
      return static_cast<std::size_t>(__builtin_ctz(marks) / 8);
    if (const std::uint32_t marks = half_marks(count - 4))
      return count - 4 + static_cast<std::size_t>(__builtin_ctz(marks) / 8);
    return count;
  }
  for (; i < count; ++i)
    if (bytes[i] < limit) return i;
  return count;
}

// The same for a run whose end is likely near (a line in its block): sixteen
// at a time from the start, each block answered at once.
[[gnu::always_inline]] inline std::size_t find_below_near(const std::uint8_t* bytes,
                                                          std::size_t count, std::uint8_t limit) {
#if defined(__SSE2__)
  if (limit == 0) return count;
  const __m128i top = _mm_set1_epi8(static_cast<char>(limit - 1));
  const std::uint8_t* p = bytes;
  const std::uint8_t* const last_block = bytes + count - (count < 16 ? count : 16);
  for (; p <= last_block && count >= 16; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if (const int marks = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, top), v)); marks != 0)
      return static_cast<std::size_t>(p - bytes) +
             static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(marks)));
  }
  const auto i = static_cast<std::size_t>(p - bytes);
  return i + find_below(p, count - i, limit);
#else
  return find_below(bytes, count, limit);
#endif
}

// The index of the first byte below `limit` (1 to 128) among the 128 at
// `bytes`, all of which must be readable, or 128 if none: a line's end found
// by one test whatever the line's length, where a scan block by block leaves
// its loop after a number of blocks that changes from line to line.
[[gnu::always_inline]] inline std::size_t find_below_128(const std::uint8_t* bytes,
                                                         std::uint8_t limit) {
#if defined(__SSE2__)
  const __m128i top = _mm_set1_epi8(static_cast<char>(limit - 1));
  const auto marks = [&](std::size_t at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
    return static_cast<std::uint64_t>(
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, top), v))));
  };
  const std::uint64_t low = marks(0) | marks(16) << 16 | marks(32) << 32 | marks(48) << 48;
  const std::uint64_t high = marks(64) | marks(80) << 16 | marks(96) << 32 | marks(112) << 48;
  // The top bit set stops each count at 63; an empty half adds one more, so
  // that none found gives 128. The halves are chosen by a mask, not a branch:
  // which half holds the end changes from line to line.
  constexpr std::uint64_t kTop = std::uint64_t{1} << 63;
  const auto in_first = static_cast<std::uint64_t>(__builtin_ctzll(low | kTop));
  const auto in_second =
      64 + static_cast<std::uint64_t>(__builtin_ctzll(high | kTop)) + (high == 0 ? 1 : 0);
  const std::uint64_t take_second = std::uint64_t{0} - static_cast<std::uint64_t>(low == 0);
  return static_cast<std::size_t>(in_first ^ ((in_first ^ in_second) & take_second));
#else
  return find_below(bytes, 128, limit);
#endif
}

// Whether the byte is a digit, @ or an upper-case letter, ` or a lower-case letter.
inline bool letter_or_digit(std::uint8_t b) {
  return static_cast<std::uint8_t>(b - '0') <= '9' - '0' ||
         static_cast<std::uint8_t>((b | 0x20) - '`') <= 'z' - '`';
}

#if defined(__SSE2__)
// One bit for each of the sixteen bytes at `bytes` that is a letter or digit
// as above. The letters are one range once the bit that tells upper from
// lower case is set (5Bh to 5Fh then pass the end of it); the digits are the
// other.
[[gnu::always_inline]] inline unsigned letter_or_digit_marks(const std::uint8_t* bytes) {
  const auto in_span = [](__m128i offset, char span) {
    return _mm_cmpeq_epi8(_mm_min_epu8(offset, _mm_set1_epi8(span)), offset);
  };
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  const __m128i letters =
      in_span(_mm_sub_epi8(_mm_or_si128(v, _mm_set1_epi8(0x20)), _mm_set1_epi8('`')), 'z' - '`');
  const __m128i digits = in_span(_mm_sub_epi8(v, _mm_set1_epi8('0')), '9' - '0');
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(letters, digits)));
}
#endif

#if defined(__x86_64__)
// The same for 32 bytes at a time, for code built for AVX2 (the vector way of
// the per-line pass). Its constants are made once, where a loop begins: made
// in the loop they cost as much as the test.
struct LetterOrDigitMarks32 {
  // A range test is one signed comparison once the range is moved to start
  // at -128.
  [[gnu::target("avx2"), gnu::always_inline]] LetterOrDigitMarks32()
      : case_bit(_mm256_set1_epi8(0x20)),
        letter_shift(_mm256_set1_epi8(static_cast<char>(0x80 - '`'))),
        letter_end(_mm256_set1_epi8(static_cast<char>(0x80 + 'z' - '`' + 1))),
        digit_shift(_mm256_set1_epi8(static_cast<char>(0x80 - '0'))),
        digit_end(_mm256_set1_epi8(static_cast<char>(0x80 + '9' - '0' + 1))) {
    // Opaque to the compiler, which would otherwise make them again at each use.
    asm(""
        : "+x"(case_bit), "+x"(letter_shift), "+x"(letter_end), "+x"(digit_shift), "+x"(digit_end));
  }
  // No lambda here: it would not be built for AVX2.
  [[gnu::target("avx2"), gnu::always_inline]] std::uint32_t operator()(
      const std::uint8_t* bytes) const {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
    const __m256i letter = _mm256_add_epi8(_mm256_or_si256(v, case_bit), letter_shift);
    const __m256i digit = _mm256_add_epi8(v, digit_shift);
    const __m256i letters = _mm256_cmpgt_epi8(letter_end, letter);
    const __m256i digits = _mm256_cmpgt_epi8(digit_end, digit);
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(letters, digits)));
  }
  __m256i case_bit, letter_shift, letter_end, digit_shift, digit_end;
};

// Fixed copies of whole blocks, for code built for AVX2.
template <std::size_t N>
[[gnu::target("avx2"), gnu::always_inline]] inline void copy_block_avx2(std::uint8_t* to,
                                                                        const std::uint8_t* from) {
  static_assert(N % 32 == 0);
  for (std::size_t i = 0; i < N; i += 32)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i)));
}
#endif

// Whether any byte is a digit, @ or an upper-case letter, ` or a lower-case
// letter: 30h-39h, 40h-5Ah or 60h-7Ah.
inline bool holds_letter_or_digit(const std::uint8_t* bytes, std::size_t count) {
  std::size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time.
  const auto any_at = [&](std::size_t at) { return letter_or_digit_marks(bytes + at) != 0; };
  if (count >= 16) {
    for (; i + 16 <= count; i += 16)
      if (any_at(i)) return true;
    // The tail as one last block that overlaps bytes already found plain
    // (a key is 31 bytes: two blocks).
    return i != count && any_at(count - 16);
  }
#endif
  for (; i < count; ++i)
    if (letter_or_digit(bytes[i])) return true;
  return false;
}

// The same for a run that lies at least sixteen bytes into its buffer (the
// text of a line, after its key): a run shorter than sixteen is tested as the
// block that ends with it, its first bytes masked off, so that nearly every
// run is answered by one block whatever its length.
inline bool holds_letter_or_digit_late(const std::uint8_t* bytes, std::size_t count) {
#if defined(__SSE2__)
  if (count == 0) return false;
  const bool whole = count >= 16;
  const std::uint8_t* const first = whole ? bytes : bytes + count - 16;
  const unsigned keep = whole ? 0xFFFFu : (0xFFFFu << (16 - (count & 15))) & 0xFFFFu;
  if ((letter_or_digit_marks(first) & keep) != 0) return true;
  return count > 16 && holds_letter_or_digit(bytes + 16, count - 16);
#else
  return holds_letter_or_digit(bytes, count);
#endif
}

// A copy of a fixed number of bytes, a few vector moves: for runs copied
// whole with a tail that the caller does not count.
template <std::size_t N>
[[gnu::always_inline]] inline void copy_block(std::uint8_t* to, const std::uint8_t* from) {
  static_assert(N % 16 == 0);
#if defined(__SSE2__)
  // Vector moves spelled out: for a memcpy of a fixed size the compiler may
  // choose a string instruction, whose start costs more than these moves.
  for (std::size_t i = 0; i < N; i += 16)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
#else
  std::memcpy(to, from, N);
#endif
}

// memcpy for the short runs of the hot paths (keys, counts, line ends), where
// the call would cost more than the copy.
[[gnu::always_inline]] inline void copy_bytes(std::uint8_t* to, const std::uint8_t* from,
                                              std::size_t count) {
  if (count > 32) {
    std::memcpy(to, from, count);
  } else if (count >= 16) {
    // Two blocks of sixteen that may overlap, as the shorter cases below do.
    unsigned char head[16];
    unsigned char tail[16];
    std::memcpy(head, from, 16);
    std::memcpy(tail, from + count - 16, 16);
    std::memcpy(to, head, 16);
    std::memcpy(to + count - 16, tail, 16);
  } else if (count >= 8) {
    std::uint64_t head;
    std::uint64_t tail;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + count - 8, 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + count - 8, &tail, 8);
  } else if (count >= 4) {
    std::uint32_t head;
    std::uint32_t tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + count - 4, 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + count - 4, &tail, 4);
  } else if (count > 0) {
    // One to three bytes: the first, the middle and the last cover them.
    const std::uint8_t first = from[0];
    const std::uint8_t middle = from[count / 2];
    const std::uint8_t last = from[count - 1];
    to[0] = first;
    to[count / 2] = middle;
    to[count - 1] = last;
  }
}

}  // namespace rt
