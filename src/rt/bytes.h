// Scanning text for control bytes eight bytes at a time: the hot paths look
// at every byte of a listing, and nearly all of them are ordinary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace rt {

// The index of the first byte below `limit` (at most 128), or `count` if none.
inline std::size_t find_below(const std::uint8_t* bytes, std::size_t count, std::uint8_t limit) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHighs = 0x8080808080808080ull;
  const std::uint64_t below = kOnes * limit;
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    // A borrow can only mark bytes above a true one, so the lowest mark is exact.
    const std::uint64_t marks = (word - below) & ~word & kHighs;
    if (marks != 0) return i + static_cast<std::size_t>(__builtin_ctzll(marks) / 8);
  }
  for (; i < count; ++i)
    if (bytes[i] < limit) return i;
  return count;
}

}  // namespace rt
