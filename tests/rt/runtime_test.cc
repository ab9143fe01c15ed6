/*
 * Exercises how a program run ends: by finishing, by an error, through a trap, or on a stop
 * signal. A test passes a body to the run-time, which turns whatever cuts that body short into an
 * Outcome with a status and, after an error, the reported failure. The body, the screen and the
 * run-time share one Errors object, so an error raised there comes out as report text on the
 * screen's sink. End steps are registered before the run whose end they belong to, and traps
 * before the error they catch.
 */
#include "rt/runtime.h"

#include <gtest/gtest.h>

#include "rt/fakes.h"

namespace rt {
namespace {

using testing::FakeKeyboard;
using testing::MemorySink;

class FakeStop final : public StopFlag {
 public:
  int pending() const override { return signal; }
  // Set by hand in the tests to stand in for an arrived signal, so that no real one has to be sent
  // to the test process.
  int signal = 0;
};

// A stream-mode run-time whose standard output is a memory sink.
struct RuntimeRig {
  explicit RuntimeRig(bool prompt = false)
      : screen(ScreenSetup{}, errors, nullptr, &sink),
        runtime(errors, screen, &keyboard, &stop, prompt) {}
  // Members are built in the order declared, so the four that the screen and the run-time are
  // given exist before those two and outlive them.
  Errors errors;
  MemorySink sink;
  FakeKeyboard keyboard;
  FakeStop stop;
  Screen screen;
  Runtime runtime;
};

// Builds the exact expected report. The location is the fixed 1C4A, a colon and the site in four
// hex digits: site 0x0042 gives "1C4A:0042", and an error raised with no site set gives
// "1C4A:0000".
std::string report(const char* text, const char* location) {
  return std::string("\r\n") + text + " in line No line number in module KORVANEL at address " +
         location + "\r\n";
}

TEST(Runtime, NormalEndPrintsNothingAndRunsEndSteps) {
  // The prompt is switched on here, so the empty keyboard log below is due to the normal end and
  // not to the setting.
  RuntimeRig rig(true);
  std::string steps;
  rig.runtime.register_end_step([&] { steps += "a"; });
  rig.runtime.register_end_step([&] { steps += "b"; });
  const Outcome outcome = rig.runtime.run([&] {
    rig.runtime.add_message("first");
    rig.runtime.add_message("second");
    rig.runtime.end_program();
  });
  EXPECT_EQ(outcome.status, 0);
  EXPECT_FALSE(outcome.reported);
  EXPECT_EQ(outcome.messages, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(steps, "ab");
  EXPECT_EQ(rig.sink.data, "");
  EXPECT_EQ(rig.keyboard.log, "") << "no exit prompt after a normal end";
  // The same run-time can run a second body, and the argument of end_program becomes the status.
  EXPECT_EQ(rig.runtime.run([&] { rig.runtime.end_program(2); }).status, 2);
}

TEST(Runtime, UntrappedErrorIsReportedAtItsSite) {
  RuntimeRig rig;
  const Outcome outcome = rig.runtime.run([&] {
    rig.errors.at(0x0042);
    rig.errors.raise(5);
  });
  EXPECT_EQ(outcome.status, 5);
  EXPECT_EQ(rig.sink.data, report("Illegal function call", "1C4A:0042"));
}

TEST(Runtime, NumberWithoutTextIsUnprintable) {
  RuntimeRig rig;
  EXPECT_EQ(rig.runtime.run([&] { rig.errors.raise(200); }).status, 200);
  EXPECT_EQ(rig.sink.data, report("Unprintable error", "1C4A:0000"));
}

TEST(Runtime, TrapSeesErrorAndRemoveHandsItOnWithFirstLocation) {
  RuntimeRig rig;
  // Starts at a value that is neither 0 nor 53, so a trap that never ran can't pass for one that
  // saw the error.
  ErrorCode seen = 99;
  EXPECT_EQ(rig.runtime.error_number(), 0);
  const Outcome outcome = rig.runtime.run([&] {
    rig.runtime.install_trap([&] {
      seen = rig.runtime.error_number();
      rig.screen.print("trap", true);
      // Moves the current site while the error is being handled. The report must still give
      // 0x0030, so the location has to be kept from the moment of the raise.
      rig.errors.at(0x0777);
      rig.runtime.remove_trap();
      ADD_FAILURE() << "remove trap returned while handling";
    });
    rig.errors.at(0x0030);
    rig.errors.raise(53);
    ADD_FAILURE() << "raise returned";
  });
  EXPECT_EQ(seen, 53);
  EXPECT_EQ(outcome.status, 53);
  ASSERT_TRUE(outcome.reported);
  EXPECT_EQ(outcome.reported->code, 53);
  EXPECT_EQ(outcome.reported->site, 0x0030) << "the first failure, not the trap's own site";
  EXPECT_EQ(rig.sink.data, "trap\r\n" + report("File not found", "1C4A:0030"));
}

TEST(Runtime, RemoveTrapWhileRunningOnlyDisarms) {
  RuntimeRig rig;
  int trap_calls = 0;
  const Outcome outcome = rig.runtime.run([&] {
    rig.runtime.install_trap([&] { ++trap_calls; });
    // Outside a trap this call returns normally, and the raise after it is then reported as if no
    // trap had been installed.
    rig.runtime.remove_trap();
    rig.errors.raise(61);
  });
  EXPECT_EQ(trap_calls, 0);
  EXPECT_EQ(outcome.status, 61);
  EXPECT_EQ(rig.sink.data, report("Disk full", "1C4A:0000"));
}

TEST(Runtime, ErrorInsideTrapGetsItsOwnReport) {
  RuntimeRig rig;
  const Outcome outcome = rig.runtime.run([&] {
    rig.runtime.install_trap([&] {
      rig.errors.at(0x0098);
      // An error raised while handling doesn't enter the trap again. It replaces the first one:
      // the status is 5, not 53, and only its own report is printed.
      rig.errors.raise(5);
    });
    rig.errors.at(0x0030);
    rig.errors.raise(53);
  });
  EXPECT_EQ(outcome.status, 5);
  ASSERT_TRUE(outcome.reported);
  EXPECT_EQ(outcome.reported->site, 0x0098);
  EXPECT_EQ(rig.sink.data, report("Illegal function call", "1C4A:0098"));
}

TEST(Runtime, FailingEndStepIsReportedAndEndGoesOn) {
  RuntimeRig rig;
  int attempts = 0;
  std::string later;
  rig.runtime.register_end_step([&] {
    // Fails on the first attempt only. Two attempts and a single "x" show that the failing step is
    // entered again and that the step after it still runs, once.
    if (++attempts == 1) rig.errors.raise(61);
  });
  rig.runtime.register_end_step([&] { later += "x"; });
  const Outcome outcome = rig.runtime.run([&] { rig.runtime.end_program(); });
  EXPECT_EQ(outcome.status, 61);
  ASSERT_TRUE(outcome.reported) << "a normal end that a closing spoils ends with its report";
  EXPECT_EQ(outcome.reported->code, 61);
  EXPECT_EQ(attempts, 2);
  EXPECT_EQ(later, "x");
  EXPECT_EQ(rig.sink.data, report("Disk full", "1C4A:0000"));
}

TEST(Runtime, ExitPromptOnlyAfterErrorOnConsole) {
  RuntimeRig rig(true);
  EXPECT_EQ(rig.runtime.run([&] { rig.errors.raise(53); }).status, 53);
  EXPECT_EQ(rig.sink.data,
            report("File not found", "1C4A:0000") + "\r\nHit any key to return to system\r\n");
  // Keys typed ahead are discarded before the wait, so an old keystroke can't answer the prompt.
  EXPECT_EQ(rig.keyboard.log, "discard;key;");

  RuntimeRig redirected(false);
  redirected.runtime.run([&] { redirected.errors.raise(53); });
  EXPECT_EQ(redirected.keyboard.log, "");
}

TEST(Runtime, StopSignalRunsEndStepsAndGivesSignalStatus) {
  RuntimeRig rig;
  bool flushed = false;
  rig.runtime.register_end_step([&] { flushed = true; });
  rig.stop.signal = 2;
  const Outcome outcome = rig.runtime.run([&] { rig.runtime.check_stop(); });
  // 130 is 128 + 2, the usual shell convention for a program ended by signal 2.
  EXPECT_EQ(outcome.status, 130);
  EXPECT_FALSE(outcome.reported);
  EXPECT_TRUE(flushed);
  EXPECT_EQ(rig.sink.data, "");
}

TEST(Runtime, StreamIsHandedOverOnEveryEnd) {
  // 0 lets the body return, 1 raises an error, 2 stops on a signal.
  for (int how = 0; how < 3; ++how) {
    RuntimeRig rig;
    rig.runtime.run([&] {
      rig.screen.print("x", false);
      if (how == 1) rig.errors.raise(5);
      if (how == 2) {
        rig.stop.signal = 15;
        rig.runtime.check_stop();
      }
    });
    // Only the first byte is compared, because the error case adds its report after the "x".
    EXPECT_EQ(rig.sink.data.substr(0, 1), "x") << how;
    EXPECT_EQ(rig.sink.handed, rig.sink.data.size()) << how;
  }
}

TEST(Runtime, ConsoleFinishRunsOnEveryEnd) {
  for (int how = 0; how < 3; ++how) {
    // Built by hand because the rig has only a stream screen. Fresh objects in each round keep one
    // ending's finished flag from satisfying the next.
    Errors errors;
    testing::MemoryDisplay display;
    Screen screen(ScreenSetup{true, 80, 25, 3, 1}, errors, &display, nullptr);
    FakeStop stop;
    Runtime runtime(errors, screen, nullptr, &stop, false);
    runtime.run([&] {
      screen.print("x", false);
      if (how == 1) errors.raise(5);
      if (how == 2) {
        stop.signal = 15;
        runtime.check_stop();
      }
    });
    EXPECT_TRUE(display.finished) << how;
  }
}

}  // namespace
}  // namespace rt
