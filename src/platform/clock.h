// The clock that paces output to the terminal and to standard output.
#pragma once

#include <time.h>

#include <cstdint>

namespace platform {

// How long shown cells or gathered bytes may wait before they are handed over.
inline constexpr std::int64_t kHandOverMs = 33;

// Milliseconds on a coarse monotonic clock: pacing needs only tens of
// milliseconds, and this clock is read without a system call and cheaply
// enough to be read once per block of input.
inline std::int64_t coarse_milliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

}  // namespace platform
