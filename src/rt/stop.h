// The safe points' look at the stop flag. Apart from the ports, so that they
// stay interfaces alone and need none of the run-time's error types.
#pragma once

#include "rt/error_codes.h"
#include "rt/ports.h"

namespace rt {

// Throws Stopped when a stop signal has arrived; without a flag, never.
inline void check_stop(const StopFlag* stop) {
  if (stop != nullptr) {
    if (const int signal = stop->pending()) throw Stopped{signal};
  }
}

}  // namespace rt
