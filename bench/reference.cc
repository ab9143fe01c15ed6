// A single-threaded, branch-light extractor to measure korvanel against: the
// same extract by the same line and key rules, with nothing else (no screen,
// no stream, no channels), written for AVX2 processors.
//
//     reference <input> <output>
//
// Line ends are found 64 bytes at a time as bit masks and kept as a list of
// offsets, so that the per-line loop walks offsets instead of scanning bytes.
// Letters and digits are looked at only where a line needs them: the 64
// bytes from its start give its key test (a table on its first byte and the
// bits of its first 31 bytes) and settle a text of up to 64 bytes whose
// first 33 hold one, or of up to 33, cut to the line by bzhi; other texts are
// searched only while a key waits, and only as far as needed. Keys and
// texts are stored as whole blocks and the output pointer moves by
// arithmetic, with no branch on a line's bytes; room in the output is looked
// at once per batch of lines.
// Lines that are not the usual case (NUL, 1Ah, an LF not after a CR, the end
// of the data) take a byte-by-byte reader of the same rules. A line of 32,767
// bytes or more ends the run with status 1, the extract written up to it.
//
// No C++ run-time is used (buffers come from malloc, unzeroed, and are small
// enough to stay in the cache), so that the program starts as a C one would.
#include <fcntl.h>
#include <immintrin.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t kBlock = 1 << 18;  // bytes a read asks for
constexpr std::size_t kSlack = 192;      // readable bytes past the data
constexpr std::size_t kBatch = 4096;     // input bytes whose line ends are listed at once
constexpr std::size_t kLimit = 32767;
constexpr std::size_t kKey = 31;
constexpr std::size_t kFlushAt = 1 << 18;
// The most a batch can add: each line of n >= 1 bytes writes at most n + 4,
// its lines run from up to a line's length before the batch to up to one
// after it, and the whole-block stores reach up to 96 bytes past the end.
constexpr std::size_t kOutSize = kFlushAt + 3 * (kBatch + 2 * kLimit) + 256;

int out_fd = -1;
std::uint8_t* out_buf = nullptr;
// 0Fh in every byte, set at the start: a constant would be made again in the
// loop for each line, where a memory operand costs nothing.
__m256i low_half;

// The output so far, up to `out`; kept by the caller, so that it can stay in
// registers.
struct Extract {
  std::uint8_t* out;
  bool pending;  // a key is written and its line not ended
};

// The output's start, where writing goes on.
std::uint8_t* flush(const std::uint8_t* out) {
  const std::uint8_t* p = out_buf;
  while (p < out) {
    const ssize_t n = write(out_fd, p, static_cast<std::size_t>(out - p));
    if (n <= 0) std::exit(1);
    p += n;
  }
  return out_buf;
}

[[noreturn]] void too_long(const std::uint8_t* out) {
  flush(out);
  std::fprintf(stderr, "line too long\n");
  std::exit(1);
}

[[gnu::always_inline]] inline __m256i load(const std::uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

[[gnu::always_inline]] inline void store(std::uint8_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

[[gnu::always_inline]] inline void line_end(std::uint8_t* p) {
  const std::uint16_t crlf = 0x0A0D;
  std::memcpy(p, &crlf, 2);
}

// Letters, digits, @ and `: 80h in each of the 32 bytes that is one. A table
// on the high half of each byte plus one on its low half reaches 80h exactly
// for 30h-39h, 40h-5Ah and 60h-7Ah (a byte of 80h or more takes 0 from both).
[[gnu::always_inline]] inline __m256i significant_bytes(__m256i v) {
  const __m256i high =
      _mm256_setr_epi8(0, 0, 0, 0x7E, -128, 0x7F, -128, 0x7F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x7E,
                       -128, 0x7F, -128, 0x7F, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i low = _mm256_setr_epi8(2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 0, 0, 0, 0, 0, 2, 2, 2, 2,
                                       2, 2, 2, 2, 2, 2, 1, 0, 0, 0, 0, 0);
  const __m256i h = _mm256_and_si256(_mm256_srli_epi16(v, 4), low_half);
  return _mm256_add_epi8(_mm256_shuffle_epi8(high, h), _mm256_shuffle_epi8(low, v));
}

// The same as one bit for each of the 32 bytes.
[[gnu::always_inline]] inline std::uint32_t significant(__m256i v) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(significant_bytes(v)));
}

[[gnu::always_inline]] inline std::uint64_t significant64(const std::uint8_t* p) {
  return significant(load(p)) | static_cast<std::uint64_t>(significant(load(p + 32))) << 32;
}

// The bytes that stop a line's fast case or end it: NUL, CR and 1Ah (the low
// half of the byte picks the one value it can be; 80h and up give 0).
[[gnu::always_inline]] inline __m256i stops(__m256i v) {
  const __m256i which =
      _mm256_setr_epi8(0, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0x1A, -1, -1, 0x0D, -1, -1, 0, -1, -1,
                       -1, -1, -1, -1, -1, -1, -1, 0x1A, -1, -1, 0x0D, -1, -1);
  return _mm256_cmpeq_epi8(_mm256_shuffle_epi8(which, v), v);
}

[[gnu::always_inline]] inline std::uint32_t bits(__m256i v) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(v));
}

constexpr struct MayStart {
  std::uint8_t t[256];
  constexpr MayStart() : t() {
    for (int b = 0; b < 256; ++b) t[b] = b != ' ' && b != '%';
  }
} kMayStart;

// Whether the n bytes from p hold a letter or digit; reads up to 63 past them.
bool holds(const std::uint8_t* p, std::size_t n) {
  for (; n >= 64; p += 64, n -= 64) {
    const __m256i both =
        _mm256_or_si256(significant_bytes(load(p)), significant_bytes(load(p + 32)));
    if (!_mm256_testz_si256(both, _mm256_set1_epi8(-128))) return true;
  }
  return _bzhi_u64(significant64(p), static_cast<unsigned>(n)) != 0;
}

// The key and text rules on a line of `len` (< 32,767) bytes at `s`, whose
// 96 bytes past its end are readable.
[[gnu::always_inline]] inline void line_rules(Extract& x, const std::uint8_t* s, std::size_t len) {
  std::uint8_t*& out = x.out;
  bool& pending = x.pending;
  const __m256i v0 = load(s);
  const std::uint64_t m = significant(v0) | static_cast<std::uint64_t>(significant(load(s + 32)))
                                                << 32;
  const std::size_t key_len = len < kKey ? len : kKey;
  // A line's bytes decide no branch: & where && would be one, and the output
  // pointer moves by arithmetic where ?: would be one.
  const bool key = (kMayStart.t[s[0]] != 0) & (_bzhi_u64(m, static_cast<unsigned>(key_len)) != 0);
  std::uint8_t* to = out;
  line_end(to);
  to += 2 * static_cast<std::size_t>(key & pending);
  store(to, v0);
  out += static_cast<std::size_t>(key) * static_cast<std::size_t>(to + key_len - out);
  pending = pending | key;
  const std::uint8_t* text = s + kKey;
  const std::size_t text_len = len > kKey ? len - kKey : 0;
  // The text's first 33 bytes settle it when it is no longer, or when they
  // hold a letter or digit (as a text's first word does).
  const std::uint64_t head = m >> kKey;
  const std::size_t settled = 33 + 31 * static_cast<std::size_t>(head != 0);
  if (text_len <= settled) [[likely]] {
    const bool has = pending & (_bzhi_u64(head, static_cast<unsigned>(text_len)) != 0);
    store(out, load(text));
    store(out + 32, load(text + 32));
    line_end(out + text_len);
    out += static_cast<std::size_t>(has) * (text_len + 2);
    pending = pending & !has;
    return;
  }
  // Long texts: searched only while a key waits, and only as far as needed.
  if (!pending || (head == 0 && !holds(text + 33, text_len - 33))) return;
  std::memcpy(out, text, text_len);
  out += text_len;
  line_end(out);
  out += 2;
  pending = false;
}

// The line rules byte by byte from `p`: the next line's end, with the line's
// bytes copied to `line` and their count to `len`; `ended` is set when the
// data has ended (1Ah, or the end of the file). Null when the data read ends
// before the line's end is known: then `line` and `len` hold the line so far
// and `cut` what stands for it in the next read (see restate).
struct Cut {
  bool after_lf;  // the last byte taken was an LF
  bool at_cr;     // the last byte taken was a CR that ends the line
};

const std::uint8_t* general_line(const std::uint8_t* p, const std::uint8_t* end, bool at_eof,
                                 std::uint8_t* line, std::size_t& len, bool& ended, Cut& cut,
                                 const std::uint8_t* out) {
  len = 0;
  bool after_lf = false;
  for (;;) {
    if (p == end) {
      if (!at_eof) return cut = {after_lf, false}, nullptr;
      ended = true;
      return p;
    }
    const std::uint8_t b = *p++;
    if (b == 0x1A) {
      ended = true;
      return p - 1;
    }
    if (b == '\r' && !after_lf) {
      if (p == end && !at_eof) return cut = {false, true}, nullptr;
      if (p < end && *p == '\n') ++p;
      return p;
    }
    if (b != 0) line[len++] = b;
    after_lf = b == '\n';
    if (len >= kLimit) too_long(out);
  }
}

// Bytes that read again give the state a cut line was left in: its bytes
// (NULs gone, so that a run of them cannot outgrow the buffer), a NUL where
// one came between its last LF and the cut (a CR after it ends the line), and
// the CR that waits to see whether an LF follows. At most kLimit + 1 bytes.
std::size_t restate(std::uint8_t* to, const std::uint8_t* line, std::size_t len, Cut cut) {
  std::memcpy(to, line, len);
  std::size_t n = len;
  if (len > 0 && line[len - 1] == '\n' && !cut.after_lf) to[n++] = 0;
  if (cut.at_cr) to[n++] = '\r';
  return n;
}

std::uint8_t* take(std::size_t n) {
  auto* p = static_cast<std::uint8_t*>(std::malloc(n));
  if (p == nullptr) std::exit(1);
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: reference <input> <output>\n");
    return 2;
  }
  const int in = open(argv[1], O_RDONLY);
  out_fd = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out_fd < 0) return 1;
  // A line cut by the block's end is moved to the front and read on.
  std::uint8_t* const base = take(kLimit + 1 + kBlock + kSlack);
  low_half = _mm256_set1_epi8(0x0F);
  out_buf = take(kOutSize);
  Extract x{out_buf, false};
  // Offsets of a batch's line-end marks; every byte could be one.
  auto* const ends = reinterpret_cast<std::uint32_t*>(take((kBatch + 8) * sizeof(std::uint32_t)));
  // A line of the byte-by-byte reader, with room after it for line_rules.
  std::uint8_t* const slow = take(kLimit + kSlack);
  std::size_t carried = 0;
  bool at_eof = false;
  bool ended = false;
  // Whether the last batch had few marks: then blocks without any are
  // skipped whole, else every block's marks are listed without a branch.
  bool sparse = false;
  while (!ended) {
    std::size_t fill = carried;
    while (!at_eof && fill < carried + kBlock) {
      const ssize_t n = read(in, base + fill, carried + kBlock - fill);
      if (n < 0) return 1;
      if (n == 0) at_eof = true;
      fill += static_cast<std::size_t>(n);
    }
    const std::uint8_t* const end = base + fill;
    // Not an LF: a CR at the very end reads its next byte from here.
    base[fill] = 0;
    // A CR as the last byte read may have its LF in the next read.
    const std::uint8_t* const scan_end = at_eof ? end : end - (fill > 0);
    const std::uint8_t* next = base;
    const std::uint8_t* scanned = base;
    std::uint64_t carry = 0;
    bool more = false;  // a line runs past the data read
    Cut cut{};
    std::size_t len = 0;
    while (scanned < scan_end && !ended && !more) {
      if (static_cast<std::size_t>(x.out - out_buf) > kFlushAt) x.out = flush(x.out);
      const std::uint8_t* const stop =
          scan_end - scanned > static_cast<std::ptrdiff_t>(kBatch) ? scanned + kBatch : scan_end;
      std::uint32_t* last = ends;
      // The marks: NUL, CR, 1Ah, and an LF not after one of them (after a
      // NUL or 1Ah, the line goes to the byte-by-byte reader anyway).
      const auto chunk = [&]<bool kSparse>(std::uint64_t cut) __attribute__((always_inline)) {
        const __m256i lo = load(scanned);
        const __m256i hi = load(scanned + 32);
        if (kSparse) {
          // No byte up to 1Ah in the 64: no mark, nor a CR for the next LF.
          const __m256i least = _mm256_min_epu8(lo, hi);
          const __m256i low =
              _mm256_cmpeq_epi8(_mm256_min_epu8(least, _mm256_set1_epi8(0x1A)), least);
          if (_mm256_testz_si256(low, low)) {
            carry = 0;
            return;
          }
        }
        const __m256i stop_lo = stops(lo);
        const __m256i stop_hi = stops(hi);
        const __m256i lf_lo = _mm256_cmpeq_epi8(lo, _mm256_set1_epi8('\n'));
        const __m256i lf_hi = _mm256_cmpeq_epi8(hi, _mm256_set1_epi8('\n'));
        const std::uint64_t m = bits(stop_lo) | static_cast<std::uint64_t>(bits(stop_hi)) << 32;
        const std::uint64_t lf = bits(lf_lo) | static_cast<std::uint64_t>(bits(lf_hi)) << 32;
        std::uint64_t marks = (m | (lf & ~(m << 1 | carry))) & cut;
        carry = m >> 63;
        const auto offset = static_cast<std::uint32_t>(scanned - base);
        const auto n = static_cast<std::size_t>(_mm_popcnt_u64(marks));
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) {
          last[k] = offset + static_cast<std::uint32_t>(_tzcnt_u64(marks));
          marks = _blsr_u64(marks);
        }
        for (std::size_t k = 4; k < n; ++k) {
          last[k] = offset + static_cast<std::uint32_t>(_tzcnt_u64(marks));
          marks = _blsr_u64(marks);
        }
        last += n;
      };
      constexpr std::uint64_t kAll = ~std::uint64_t{0};
      if (sparse)
        for (; stop - scanned >= 64; scanned += 64) chunk.operator()<true>(kAll);
      else
        for (; stop - scanned >= 64; scanned += 64) chunk.operator()<false>(kAll);
      if (scanned < stop) {
        chunk.operator()<false>(_bzhi_u64(kAll, static_cast<unsigned>(stop - scanned)));
        scanned = stop;
      }
      sparse = static_cast<std::size_t>(last - ends) * 16 < kBatch / 64;
      // A line read byte by byte may have run past the marks listed before.
      const std::uint32_t* at = ends;
      while (at < last && base + *at < next) ++at;
      // Only a batch's first line can have begun long before it.
      if (at < last && base + *at - next >= static_cast<std::ptrdiff_t>(kLimit)) too_long(x.out);
      for (; at < last; ++at) {
        const std::uint8_t* p = base + *at;
        if (*p == '\r') [[likely]] {
          line_rules(x, next, static_cast<std::size_t>(p - next));
          next = p + 1 + (p[1] == '\n');
          continue;
        }
        // Any other line: byte by byte.
        const std::uint8_t* after = general_line(next, end, at_eof, slow, len, ended, cut, x.out);
        if (after == nullptr) {
          more = true;
          break;
        }
        line_rules(x, slow, len);
        next = after;
        if (ended) break;
        while (at + 1 < last && base + at[1] < next) ++at;
      }
    }
    // The rest holds no mark: the last line without its end, or (when more
    // is to be read) the start of one, moved as it is if it is short.
    while (!more && !ended && (at_eof || end - next >= static_cast<std::ptrdiff_t>(kLimit))) {
      if (static_cast<std::size_t>(x.out - out_buf) > kFlushAt) x.out = flush(x.out);
      const std::uint8_t* after = general_line(next, end, at_eof, slow, len, ended, cut, x.out);
      more = after == nullptr;
      if (more) break;
      line_rules(x, slow, len);
      next = after;
    }
    if (more) {
      carried = restate(base, slow, len, cut);
    } else {
      carried = static_cast<std::size_t>(end - next);
      if (carried != 0) std::memmove(base, next, carried);
    }
    if (at_eof) break;
  }
  flush(x.out);
  return close(out_fd) == 0 && close(in) == 0 ? 0 : 1;
}
