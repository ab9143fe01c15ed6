// A single-threaded, branch-light extractor to measure korvanel against: the
// same extract by the same line and key rules, with nothing else (no screen,
// no stream, no channels), written for AVX2 processors.
//
//     reference <input> <output>
//
// Line ends are found once per 64 bytes as bit masks and kept as a list of
// offsets, so that the per-line loop walks offsets instead of scanning bytes;
// the letters and digits of the same 64 bytes are marked in the same pass, so
// that whether a line is a key line (a table on its first byte and its first
// 31 bits) and whether its text counts (the bits from column 32) are cut out
// of the block's marks; keys and texts are stored as whole blocks and the
// output pointer moves by arithmetic, with no branch on a line's bytes; room
// in the output is looked at once per input block. Lines that are not the usual case (NUL,
// 1Ah, an LF not after a CR, a line across a block's end) take a byte-by-byte
// reader of the same rules. Exits 1 on a line of 32,767 bytes or more.
#include <fcntl.h>
#include <immintrin.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kBlock = 1 << 20;
constexpr std::size_t kSlack = 128;  // readable bytes past the data
constexpr std::size_t kBatch = 4096;
constexpr std::size_t kLimit = 32767;
constexpr std::size_t kKey = 31;

int out_fd = -1;
std::vector<std::uint8_t> out_buf;
std::uint8_t* out = nullptr;
bool pending = false;

void flush() {
  const std::uint8_t* p = out_buf.data();
  while (p < out) {
    const ssize_t n = write(out_fd, p, static_cast<std::size_t>(out - p));
    if (n <= 0) std::exit(1);
    p += n;
  }
  out = out_buf.data();
}

[[gnu::always_inline]] inline __m256i load(const std::uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

[[gnu::always_inline]] inline std::uint32_t eq(__m256i v, char c) {
  return static_cast<std::uint32_t>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(c))));
}

// Letters, digits, @ and `: one bit for each of the 32 bytes.
[[gnu::always_inline]] inline std::uint32_t significant(__m256i v) {
  const auto in_span = [](__m256i offset, char span) {
    return _mm256_cmpeq_epi8(_mm256_min_epu8(offset, _mm256_set1_epi8(span)), offset);
  };
  const __m256i letters = in_span(
      _mm256_sub_epi8(_mm256_or_si256(v, _mm256_set1_epi8(0x20)), _mm256_set1_epi8('`')), 26);
  const __m256i digits = in_span(_mm256_sub_epi8(v, _mm256_set1_epi8('0')), 9);
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(letters, digits)));
}

[[gnu::always_inline]] inline std::uint64_t significant64(const std::uint8_t* p) {
  return significant(load(p)) | static_cast<std::uint64_t>(significant(load(p + 32))) << 32;
}

bool holds(const std::uint8_t* p, std::size_t n) {
  for (; n >= 64; p += 64, n -= 64)
    if (significant64(p) != 0) return true;
  return _bzhi_u64(significant64(p), static_cast<unsigned>(n)) != 0;
}

constexpr auto kMayStart = [] {
  std::array<std::uint8_t, 256> t{};
  for (int b = 0; b < 256; ++b) t[b] = b != ' ' && b != '%';
  return t;
}();

// The key and text rules on a line whose 128 bytes past its end are readable,
// given the letter-or-digit bits of the 64 bytes from its start and of the 64
// from its column 32 (bits past the line's end are cut off here).
[[gnu::always_inline]] inline void line_rules(const std::uint8_t* s, std::size_t len,
                                              std::uint64_t key_bits, std::uint64_t text_bits) {
  const std::size_t key_len = len < kKey ? len : kKey;
  // A line's bytes decide no branch: & where && would be one, and the output
  // pointer moves by arithmetic where ?: would be one.
  const bool key = (len > 0) & (kMayStart[s[0]] != 0) &
                   (_bzhi_u64(key_bits, static_cast<unsigned>(key_len)) != 0);
  std::uint8_t* to = out;
  to[0] = '\r';
  to[1] = '\n';
  to += 2 * static_cast<std::size_t>(key & pending);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), load(s));
  out += static_cast<std::size_t>(key) * static_cast<std::size_t>(to + key_len - out);
  pending = pending | key;
  const std::uint8_t* text = s + kKey;
  const std::size_t text_len = len > kKey ? len - kKey : 0;
  if (text_len <= 64) {
    const bool has = pending & (_bzhi_u64(text_bits, static_cast<unsigned>(text_len)) != 0);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), load(text));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), load(text + 32));
    out[text_len] = '\r';
    out[text_len + 1] = '\n';
    out += static_cast<std::size_t>(has) * (text_len + 2);
    pending = pending & !has;
    return;
  }
  // Long texts: tested only while a key waits, and only as far as needed.
  if (!pending || !holds(text, text_len)) return;
  std::memcpy(out, text, text_len);
  out += text_len;
  *out++ = '\r';
  *out++ = '\n';
  pending = false;
}

// The 64 bits from bit `at` of the block's letter-or-digit marks.
[[gnu::always_inline]] inline std::uint64_t bits_at(const std::uint64_t* sig, std::size_t at) {
  const std::size_t word = at >> 6;
  const unsigned shift = at & 63;
  // Two steps, so that a shift of 0 takes nothing from the next word.
  return sig[word] >> shift | (sig[word + 1] << 1) << (63 - shift);
}

// The line rules byte by byte from `p`: the next line's end, or null when the
// data ends before it can be known (more is to be read), with `line` its bytes.
// `ended` is set when the data has ended (1Ah, or the end of the file).
const std::uint8_t* general_line(const std::uint8_t* p, const std::uint8_t* end, bool at_eof,
                                 std::string& line, bool& ended) {
  line.clear();
  bool after_lf = false;
  for (;;) {
    if (p == end) {
      if (!at_eof) return nullptr;
      ended = true;
      return p;
    }
    const std::uint8_t b = *p++;
    if (b == 0x1A) {
      ended = true;
      return p - 1;
    }
    if (b == '\r' && !after_lf) {
      if (p == end && !at_eof) return nullptr;
      if (p < end && *p == '\n') ++p;
      return p;
    }
    if (b != 0) line += static_cast<char>(b);
    after_lf = b == '\n';
    if (line.size() >= kLimit) {
      std::fprintf(stderr, "line too long\n");
      std::exit(1);
    }
  }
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
  std::vector<std::uint8_t> buf(kBlock + kLimit + kSlack);
  // Each input byte writes at most itself and a few line ends.
  out_buf.resize(4 * kBlock + 2 * kLimit);
  out = out_buf.data();
  std::vector<std::uint32_t> ends(kBatch + 8);
  // The letter-or-digit marks of the block, 64 bytes a word, made with its
  // line ends: a line's key and text are tested by cutting them out.
  std::vector<std::uint64_t> sig((kBlock + kLimit + kSlack) / 64 + 4);
  std::string slow;
  std::size_t carried = 0;
  bool at_eof = false;
  bool ended = false;
  while (!ended) {
    // A line cut by the block's end is moved to the front and read on.
    std::size_t fill = carried;
    while (!at_eof && fill < carried + kBlock) {
      const ssize_t n = read(in, buf.data() + fill, carried + kBlock - fill);
      if (n < 0) return 1;
      if (n == 0) at_eof = true;
      fill += static_cast<std::size_t>(n);
    }
    if (fill == 0) break;
    if (static_cast<std::size_t>(out - out_buf.data()) > kBlock) flush();
    const std::uint8_t* const base = buf.data();
    const std::uint8_t* const end = base + fill;
    const std::uint8_t* next = base;
    const std::uint8_t* scanned = base;
    std::uint64_t carry = 0;
    std::uint32_t* at = ends.data();
    std::uint32_t* last = ends.data();
    for (;;) {
      if (at == last) {
        // Marks of the next batch: NUL, LF, CR and 1Ah, but an LF after a CR.
        at = last = ends.data();
        while (last == ends.data() && scanned < end) {
          const std::uint8_t* stop = scanned + kBatch < end ? scanned + kBatch : end;
          for (; scanned < stop; scanned += 64) {
            const __m256i lo = load(scanned);
            const __m256i hi = load(scanned + 32);
            const auto both = [&](char c) {
              return eq(lo, c) | static_cast<std::uint64_t>(eq(hi, c)) << 32;
            };
            sig[static_cast<std::size_t>(scanned - base) >> 6] =
                significant(lo) | static_cast<std::uint64_t>(significant(hi)) << 32;
            const std::uint64_t cr = both('\r');
            const std::uint64_t lf = both('\n');
            std::uint64_t marks = (cr | lf | both(0) | both(0x1A)) & ~(lf & (cr << 1 | carry));
            carry = cr >> 63;
            const auto left = static_cast<std::size_t>(end - scanned);
            if (left < 64) marks = _bzhi_u64(marks, static_cast<unsigned>(left));
            const auto offset = static_cast<std::uint32_t>(scanned - base);
            const auto n = static_cast<std::size_t>(_mm_popcnt_u64(marks));
            for (int k = 0; k < 4; ++k) {
              last[k] = offset + static_cast<std::uint32_t>(_tzcnt_u64(marks));
              marks = _blsr_u64(marks);
            }
            for (std::size_t k = 4; k < n; ++k) {
              last[k] = offset + static_cast<std::uint32_t>(_tzcnt_u64(marks));
              marks = _blsr_u64(marks);
            }
            last += n;
          }
          if (scanned > end) scanned = end;
        }
      }
      const std::uint8_t* p = at < last ? base + *at : end;
      if (at < last && *p == '\r' && end - p >= 2 && static_cast<std::size_t>(p - next) < kLimit) {
        ++at;
        const auto o = static_cast<std::size_t>(next - base);
        line_rules(next, static_cast<std::size_t>(p - next), bits_at(sig.data(), o),
                   bits_at(sig.data(), o + kKey));
        next = p + (p[1] == '\n' ? 2 : 1);
        continue;
      }
      if (next == end) break;
      // Any other line: byte by byte.
      const std::uint8_t* after = general_line(next, end, at_eof, slow, ended);
      if (after == nullptr) break;
      if (!ended || after > next) {
        // The rules read past the line: a copy with room after it.
        std::vector<std::uint8_t> copy(slow.size() + kSlack);
        std::memcpy(copy.data(), slow.data(), slow.size());
        if (!(ended && after == next && slow.empty()))
          line_rules(copy.data(), slow.size(), significant64(copy.data()),
                     significant64(copy.data() + kKey));
      }
      next = after;
      if (ended) break;
      while (at < last && base + *at < next) ++at;
    }
    carried = static_cast<std::size_t>(end - next);
    std::memmove(buf.data(), next, carried);
    if (at_eof && carried == 0) break;
  }
  flush();
  return close(out_fd) == 0 && close(in) == 0 ? 0 : 1;
}
