// A byte sink that gathers bytes in a room of its own, so that the usual write
// is a copy without a call.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "rt/bytes.h"
#include "rt/ports.h"

namespace rt {

class GatheringSink : public ByteSink {
 public:
  // Every print item comes here: with the sink's type known, the usual case
  // is a copy into the room, inlined where it is called.
  [[gnu::always_inline]] void write(const std::uint8_t* bytes, std::size_t count) final {
    std::uint8_t* next = next_.load(std::memory_order_relaxed);
    if (count > static_cast<std::size_t>(end_ - next)) {
      past_room(bytes, count);
      return;
    }
    copy_bytes(next, bytes, count);
    // The bytes are in place before the mark says so (a signal handler may read it).
    std::atomic_signal_fence(std::memory_order_release);
    next_.store(next + count, std::memory_order_relaxed);
  }

  // The room itself, for a writer that puts bytes in place and then commits
  // them: at least `count` bytes from the returned place, or null when there
  // is not that much room.
  std::uint8_t* room_for(std::size_t count) {
    std::uint8_t* next = next_.load(std::memory_order_relaxed);
    return count <= static_cast<std::size_t>(end_ - next) ? next : nullptr;
  }
  // How many bytes the room holds now.
  std::size_t room_left() const {
    return static_cast<std::size_t>(end_ - next_.load(std::memory_order_relaxed));
  }
  // The bytes up to `end`, put in place in the room, are written.
  void commit(std::uint8_t* end) {
    std::atomic_signal_fence(std::memory_order_release);
    next_.store(end, std::memory_order_relaxed);
  }

 protected:
  // The room for gathered bytes: from `next` up to `end`. None by default.
  void set_room(std::uint8_t* next, std::uint8_t* end) {
    end_ = end;
    next_.store(next, std::memory_order_relaxed);
  }
  std::uint8_t* next() const { return next_.load(std::memory_order_relaxed); }
  // Takes the bytes that do not fit in the room (every write when there is none).
  virtual void overflow(const std::uint8_t* bytes, std::size_t count) = 0;

 private:
  // Kept out of line, so that the copy above stays small enough to inline.
  [[gnu::noinline]] void past_room(const std::uint8_t* bytes, std::size_t count) {
    overflow(bytes, count);
  }

  std::atomic<std::uint8_t*> next_{nullptr};
  std::uint8_t* end_ = nullptr;
};

}  // namespace rt
