// Standard output in stream mode: the gathering sink.
#pragma once

#include <cstdint>
#include <vector>

#include "rt/gathering_sink.h"

namespace platform {

// Standard output in stream mode. Bytes are gathered and handed over in large
// writes: when the buffer is full, on flush, once they have waited about 33 ms
// (at pace), and at the end (the destructor). A refused write is lost and
// printing goes on.
class StdoutSink final : public rt::GatheringSink {
 public:
  StdoutSink();
  ~StdoutSink() override;
  StdoutSink(const StdoutSink&) = delete;
  StdoutSink& operator=(const StdoutSink&) = delete;

  void flush() override;
  void pace() override;
  void shut() override;

  // From here on Ctrl-Z hands the gathered bytes over before the program
  // stops; for stream mode, where no terminal session takes the signal.
  void hand_over_on_suspend();
  // Where the gathered bytes end, for the Ctrl-Z handler.
  const std::uint8_t* gathered_end() const { return next(); }

 private:
  void overflow(const std::uint8_t* bytes, std::size_t count) override;

  std::vector<std::uint8_t> buffer_;
  std::int64_t last_hand_over_ = 0;
  bool on_suspend_ = false;
  bool shut_ = false;
};

}  // namespace platform
