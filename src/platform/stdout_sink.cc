#include "platform/stdout_sink.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>

#include "platform/clock.h"
#include "platform/fd.h"
#include "platform/signals.h"

namespace platform {

namespace {

constexpr std::size_t kGatherSize = 64 * 1024;

// The gathered bytes of stream mode, which the Ctrl-Z handler hands over
// before the program stops. A handler reaches nothing else, so this one record
// is global; the one StdoutSink owns the buffer it points to.
//
// The bytes from `handed` to the sink's gathered end wait. A write copies
// past that end and only then moves it on, so the handler always finds whole
// bytes below it; the handler moves only `handed`, and leaves everything
// alone while a flush writes (those bytes are on their way already).
struct Gathered {
  const StdoutSink* sink = nullptr;
  const std::uint8_t* data = nullptr;
  volatile std::sig_atomic_t handed = 0;
  volatile std::sig_atomic_t flushing = 0;
};
Gathered g_gathered;

// Ctrl-Z in stream mode: the gathered bytes go out before the program stops.
void hand_over_gathered() {
  if (g_gathered.flushing || g_gathered.sink == nullptr) return;
  const auto handed = static_cast<std::size_t>(g_gathered.handed);
  const auto used = static_cast<std::size_t>(g_gathered.sink->gathered_end() - g_gathered.data);
  // A pipe whose reader is stopped too must not keep this process running.
  if (used > handed)
    g_gathered.handed = static_cast<std::sig_atomic_t>(
        handed + write_without_waiting(STDOUT_FILENO, g_gathered.data + handed, used - handed));
}

// Hands `count` bytes over. A refused write is lost and printing goes on.
// After a stop a reader that is still reading gets the stop's bound to take
// the rest (one bound for every hand-over of the end), but a pipe that nobody
// reads must not keep the program from ending.
void hand_over(const std::uint8_t* bytes, std::size_t count) {
  write_stoppable(STDOUT_FILENO, bytes, count);
}

}  // namespace

StdoutSink::StdoutSink() : buffer_(kGatherSize), last_hand_over_(coarse_milliseconds()) {
  set_room(buffer_.data(), buffer_.data() + buffer_.size());
  g_gathered.handed = 0;
  g_gathered.flushing = 0;
  g_gathered.data = buffer_.data();
  g_gathered.sink = this;
}

StdoutSink::~StdoutSink() {
  flush();
  if (on_suspend_) remove_suspend();
  g_gathered.sink = nullptr;
}

void StdoutSink::hand_over_on_suspend() {
  on_suspend_ = install_suspend({hand_over_gathered, nullptr});
}

void StdoutSink::overflow(const std::uint8_t* bytes, std::size_t count) {
  flush();
  if (shut_) return;
  if (count < kGatherSize) {
    write(bytes, count);
    return;
  }
  g_gathered.flushing = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  hand_over(bytes, count);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_gathered.flushing = 0;
}

void StdoutSink::shut() {
  shut_ = true;
  // Ctrl-Z hands nothing over either.
  g_gathered.sink = nullptr;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  set_room(buffer_.data(), buffer_.data() + buffer_.size());
}

void StdoutSink::flush() {
  if (shut_) {
    set_room(buffer_.data(), buffer_.data() + buffer_.size());
    return;
  }
  g_gathered.flushing = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  const auto handed = static_cast<std::size_t>(g_gathered.handed);
  const auto used = static_cast<std::size_t>(next() - buffer_.data());
  if (used > handed) hand_over(buffer_.data() + handed, used - handed);
  set_room(buffer_.data(), buffer_.data() + buffer_.size());
  g_gathered.handed = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_gathered.flushing = 0;
  last_hand_over_ = coarse_milliseconds();
}

void StdoutSink::pace() {
  // No gathered byte is older than the last hand-over.
  if (next() != buffer_.data() + g_gathered.handed &&
      coarse_milliseconds() - last_hand_over_ >= kHandOverMs)
    flush();
}

}  // namespace platform
