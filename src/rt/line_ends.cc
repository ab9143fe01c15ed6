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

// One bit for each of the 64 bytes of `lo` and `hi` whose byte in `found` is set.
[[gnu::target("avx2"), gnu::always_inline]] inline std::uint64_t bits(__m256i lo, __m256i hi) {
  const auto low = static_cast<std::uint32_t>(_mm256_movemask_epi8(lo));
  const auto high = static_cast<std::uint32_t>(_mm256_movemask_epi8(hi));
  return low | static_cast<std::uint64_t>(high) << 32;
}

// The marks of 64 bytes from `p`, the first `valid` of them counted;
// `carry` says whether the byte before them is a CR, and is left saying it
// of the last counted one.
[[gnu::target("avx2,bmi,bmi2"), gnu::always_inline]] inline std::uint64_t block_marks(
    const std::uint8_t* p, unsigned valid, std::uint64_t& carry) {
  const __m256i cr = _mm256_set1_epi8('\r');
  const __m256i lf = _mm256_set1_epi8('\n');
  const __m256i top = _mm256_set1_epi8(kMarkBelow - 1);
  const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  const std::uint64_t low = bits(_mm256_cmpeq_epi8(_mm256_min_epu8(lo, top), lo),
                                 _mm256_cmpeq_epi8(_mm256_min_epu8(hi, top), hi));
  // Within a long line most blocks hold no byte below 1Bh.
  if (low == 0) {
    carry = 0;
    return 0;
  }
  const std::uint64_t crs = bits(_mm256_cmpeq_epi8(lo, cr), _mm256_cmpeq_epi8(hi, cr));
  const std::uint64_t lfs = bits(_mm256_cmpeq_epi8(lo, lf), _mm256_cmpeq_epi8(hi, lf));
  const std::uint64_t marks = _bzhi_u64(low & ~(lfs & (crs << 1 | carry)), valid);
  carry = crs >> (valid - 1) & 1;
  return marks;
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
    std::uint32_t offset, std::uint32_t* out, bool& after_cr) {
  std::uint64_t carry = after_cr ? 1 : 0;
  // Whole blocks of 64 that may be loaded as they lie.
  std::size_t i = 0;
  const std::size_t whole = std::min(count, static_cast<std::size_t>(readable - bytes)) / 64 * 64;
  for (; i < whole; i += 64)
    out =
        put_offsets(block_marks(bytes + i, 64, carry), offset + static_cast<std::uint32_t>(i), out);
  if (i < count) {
    // The last bytes; where 64 would load past the buffer, from a copy.
    const std::uint8_t* p = bytes + i;
    alignas(32) std::uint8_t tail[64];
    if (readable - p < 64) {
      std::memset(tail, ' ', sizeof tail);
      std::memcpy(tail, p, static_cast<std::size_t>(readable - p));
      p = tail;
    }
    const auto valid = static_cast<unsigned>(count - i);
    out = put_offsets(block_marks(p, valid, carry), offset + static_cast<std::uint32_t>(i), out);
  }
  after_cr = carry != 0;
  return out;
}

#else

LineScan best_line_scan() {
  return LineScan::portable;
}

// Never called without the vector way; kept so that the callers need no #if.
std::uint32_t* mark_line_ends(const std::uint8_t*, std::size_t, const std::uint8_t*, std::uint32_t,
                              std::uint32_t* out, bool&) {
  return out;
}

#endif

}  // namespace rt
