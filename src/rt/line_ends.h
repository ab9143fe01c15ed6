// Where a block's lines end, found many bytes at a time: the offsets of the
// bytes that the line rules look at, so that the pass walks from one line end
// to the next instead of scanning every line's bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace rt {

// How the usual lines are found: by a scan of each line (any processor), or
// by marks of a whole batch of the block (x86-64 with AVX2 and BMI2).
enum class LineScan { portable, vector };

// The vector way where this processor has it, else the portable one.
LineScan best_line_scan();

// The largest number of offsets mark_line_ends writes for `count` bytes: one
// per byte and a few past them, which it may write and not count.
constexpr std::size_t line_ends_room(std::size_t count) {
  return count + 4;
}

// The bytes that are marked: those that can end a line or that the usual
// line may not hold (NUL, dropped from a line, and 1Ah, which ends the
// data). An LF needs no mark: it matters only right before a CR, where the
// taker looks for it.
inline constexpr std::array<std::uint8_t, 3> kMarked = {0x00, '\r', 0x1A};

// Writes to `out`, in order, `offset` plus the index of each of the `count`
// bytes at `bytes` that is one of kMarked. `readable` is the end of the
// memory that may be loaded from. Gives the end of what it wrote. `sparse`
// says that marks are expected less than once in 256 bytes (long lines), and
// picks the way that is faster then. Only with LineScan::vector, on a
// processor that has it.
std::uint32_t* mark_line_ends(const std::uint8_t* bytes, std::size_t count,
                              const std::uint8_t* readable, std::uint32_t offset,
                              std::uint32_t* out, bool sparse);

}  // namespace rt
