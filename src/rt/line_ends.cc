#include "rt/line_ends.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace rt {

#if defined(__x86_64__)

LineScan best_line_scan() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2") &&
                 __builtin_cpu_supports("popcnt")
             ? LineScan::vector
             : LineScan::portable;
}

namespace {

// The marks of 64 bytes from `p`, the first `valid` of them counted: the low
// half of a byte picks the one marked value it can be (80h and up give 0).
[[gnu::target("avx2,bmi2"), gnu::always_inline]] inline std::uint64_t block_marks(
    const std::uint8_t* p, unsigned valid, __m256i which) {
  const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  const auto low = static_cast<std::uint32_t>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(which, lo), lo)));
  const auto high = static_cast<std::uint32_t>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(which, hi), hi)));
  return _bzhi_u64(low | static_cast<std::uint64_t>(high) << 32, valid);
}

// The offsets of the marks, from `at`, to `out`: four written whatever the
// count (most blocks hold fewer), the rest one by one, so that few branches
// turn on the bytes. Gives the end of what it counted.
[[gnu::target("bmi,popcnt"), gnu::always_inline]] inline std::uint32_t* put_offsets(
    std::uint64_t marks, std::uint32_t at, std::uint32_t* out) {
  const auto n = static_cast<std::size_t>(_mm_popcnt_u64(marks));
  for (int k = 0; k < 4; ++k) {
    out[k] = at + static_cast<std::uint32_t>(_tzcnt_u64(marks));
    marks = _blsr_u64(marks);
  }
  for (std::size_t k = 4; k < n; ++k) {
    out[k] = at + static_cast<std::uint32_t>(_tzcnt_u64(marks));
    marks = _blsr_u64(marks);
  }
  return out + n;
}

}  // namespace

[[gnu::target("avx2,bmi,bmi2,popcnt")]] std::uint32_t* mark_line_ends(
    const std::uint8_t* bytes, std::size_t count, const std::uint8_t* readable,
    std::uint32_t offset, std::uint32_t* out, bool sparse) {
  // Each marked value at the place of its low half; -1 (never a byte below
  // 80h) elsewhere.
  const __m256i which =
      _mm256_setr_epi8(0, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0x1A, -1, -1, '\r', -1, -1, 0, -1, -1,
                       -1, -1, -1, -1, -1, -1, -1, 0x1A, -1, -1, '\r', -1, -1);
  static_assert(kMarked.size() == 3 && kMarked[0] == 0 && kMarked[1] == '\r' && kMarked[2] == 0x1A,
                "the table marks the marked values");
  // Whole blocks of 64 that may be loaded as they lie.
  std::size_t i = 0;
  const std::size_t whole = std::min(count, static_cast<std::size_t>(readable - bytes)) / 64 * 64;
  if (sparse) {
    // Long lines: most blocks hold no mark, and are passed by one test.
    for (; i < whole; i += 64)
      if (const std::uint64_t marks = block_marks(bytes + i, 64, which); marks != 0)
        out = put_offsets(marks, offset + static_cast<std::uint32_t>(i), out);
  } else {
    // Short lines: whether a block holds a mark is not to be foreseen.
    for (; i < whole; i += 64)
      out = put_offsets(block_marks(bytes + i, 64, which), offset + static_cast<std::uint32_t>(i),
                        out);
  }
  if (i < count) {
    // The last bytes; where 64 would load past the buffer, from a copy.
    const std::uint8_t* p = bytes + i;
    alignas(32) std::uint8_t tail[64];
    if (readable - p < 64) {
      std::memset(tail, ' ', sizeof tail);
      std::memcpy(tail, p, static_cast<std::size_t>(readable - p));
      p = tail;
    }
    out = put_offsets(block_marks(p, static_cast<unsigned>(count - i), which),
                      offset + static_cast<std::uint32_t>(i), out);
  }
  return out;
}

#else

LineScan best_line_scan() {
  return LineScan::portable;
}

// Never called without the vector way; kept so that the callers need no #if.
std::uint32_t* mark_line_ends(const std::uint8_t*, std::size_t, const std::uint8_t*, std::uint32_t,
                              std::uint32_t* out, bool) {
  return out;
}

#endif

}  // namespace rt
