// Stop signals and job control. The handlers only note what arrived; the
// program acts on it at its next safe point, so that output still waiting in a
// buffer reaches its file and the terminal is handed back in one place.
#pragma once

#include "rt/ports.h"

namespace platform {

class Signals final : public rt::StopFlag {
 public:
  Signals();
  ~Signals() override;
  Signals(const Signals&) = delete;
  Signals& operator=(const Signals&) = delete;

  int pending() const override;
  static bool stop_pending();
  // Readable once a stop signal has arrived: a wait that polls it as well
  // cannot miss a signal that came just before the wait began.
  static int wake_fd();
  // What is left of a wait of `bound_ms` counted from the stop's arrival
  // (all of it before a stop). Safe in a signal handler.
  static int patience_left_ms(int bound_ms);
};

// Stops the process as Ctrl-Z does by default and returns once it is
// continued; for a SIGTSTP handler that has handed its output over. The
// caller installs its handler again afterwards. Safe in a signal handler.
void suspend_by_default();

}  // namespace platform
