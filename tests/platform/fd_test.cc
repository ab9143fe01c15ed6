#include "platform/fd.h"

#include <gtest/gtest.h>
#include <poll.h>

namespace platform {
namespace {

struct Pipe {
  Pipe() { EXPECT_EQ(::pipe(ends), 0); }
  ~Pipe() {
    ::close(ends[0]);
    ::close(ends[1]);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  void poke() const { EXPECT_EQ(::write(ends[1], "!", 1), 1); }
  int read_end() const { return ends[0]; }
  int ends[2] = {-1, -1};
};

// What ends a wait: the descriptor before a stop, a stop before the time.
TEST(WaitFor, TellsWhatEndedIt) {
  struct Case {
    const char* what;
    bool input;
    bool stop;
    Waited want;
  } cases[] = {
      {"input", true, false, Waited::ready},
      {"a stop", false, true, Waited::stopped},
      {"input and a stop", true, true, Waited::ready},
      {"nothing", false, false, Waited::timed_out},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pipe input;
    Pipe wake;
    if (c.input) input.poke();
    if (c.stop) wake.poke();
    EXPECT_EQ(wait_for(input.read_end(), POLLIN, 0, wake.read_end()), c.want);
  }
}

// The step runs before every poll; its descriptor wakes the wait for it to
// run again, and its word ends the wait.
TEST(WaitFor, RunsItsStepUntilTheStepEndsIt) {
  Pipe input;
  struct Work {
    Pipe due;
    int runs = 0;
  } work;
  work.due.poke();
  const auto step = [](void* user) {
    auto& w = *static_cast<Work*>(user);
    return ++w.runs == 2;
  };
  EXPECT_EQ(wait_for(input.read_end(), POLLIN, 5000, -1, {step, &work, work.due.read_end()}),
            Waited::step_ended);
  EXPECT_EQ(work.runs, 2);
}

}  // namespace
}  // namespace platform
