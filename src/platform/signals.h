// Signals and job control. The handlers only note what arrived; the program
// acts on it at its next safe point, so that output still waiting in a buffer
// reaches its file and the terminal is handed back in one place.
//
// No handler is installed with SA_RESTART. Every call that can block on a
// terminal, a pipe or a device is a poll, or sits in a loop that looks at what
// arrived before it tries again; an interrupted call is how a stop is honoured
// at once and how a wait for a key notices that the window needs drawing
// again. A restarted read would sit on until its input came.
#pragma once

#include "rt/ports.h"

namespace platform {

using SignalHandler = void (*)(int);

// Whether `signal` was ignored when the program started (nohup, a shell
// without job control). The program never ignores these signals itself, so
// an ignored one is the inherited setting.
bool ignored_at_start(int signal);
// Installs `handler` for `signal` unless it was ignored at start: such a
// signal stays ignored. Gives whether the handler is in place. Safe in a
// signal handler.
bool install_handler(int signal, SignalHandler handler);
// Puts the default action back if `handler` is still the one installed.
void restore_default(int signal, SignalHandler handler);

// Ends the process by `signal`'s default action, once the program has cleaned
// up, so that whoever started it sees it killed by that signal: a shell stops
// a loop there instead of going on with the next command. SIGQUIT ends it
// without a core, which would only show the clean-up. Returns only if the
// signal did not end the process.
void end_by_signal(int signal);

// Whether `fd` is one of the program's own pipes (the stop's wake pipe, the
// redraw pipe) under another descriptor, as opening /dev/fd/N gives it.
bool is_own_pipe(int fd);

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

// What Ctrl-Z does in one output mode: `leave` hands the output over before
// the process stops, `resume` takes it again once the process is continued.
// Both run inside the signal handler and may only do what is safe there.
struct SuspendHandOver {
  void (*leave)() = nullptr;
  void (*resume)() = nullptr;
};

// From here on Ctrl-Z runs `hand_over` around a stop as the default action
// makes it. Nothing is installed when the suspend was ignored at start; gives
// whether it was.
bool install_suspend(SuspendHandOver hand_over);
// The default Ctrl-Z again, if ours is still installed.
void remove_suspend();

// Window size changes, and anything else after which the terminal must be
// drawn again (a resume): noted by a flag and a descriptor that turns
// readable, so that a wait for a key can wake and draw.
class RedrawWatch {
 public:
  RedrawWatch();  // watches SIGWINCH from here on
  ~RedrawWatch();
  RedrawWatch(const RedrawWatch&) = delete;
  RedrawWatch& operator=(const RedrawWatch&) = delete;

  // Readable while a redraw is due; -1 when nothing watches.
  static int fd();
  // Notes that the terminal must be drawn again. Safe in a signal handler.
  static void request();
  // Whether a redraw was asked for since the last take; empties fd().
  static bool take();
  // The same without taking it.
  static bool due();
};

}  // namespace platform
