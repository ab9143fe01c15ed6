#include "platform/signals.h"

#include <signal.h>

#include <csignal>

namespace platform {

namespace {

// Written by the handlers, so it cannot live in an object.
volatile std::sig_atomic_t g_stop_signal = 0;

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void on_stop(int signal) {
  if (g_stop_signal == 0) g_stop_signal = signal;
}

}  // namespace

Signals::Signals() {
  struct sigaction action {};
  action.sa_handler = on_stop;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked read must return and look at the flag
  for (int signal : kStopSignals) sigaction(signal, &action, nullptr);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

Signals::~Signals() {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int signal : kStopSignals) sigaction(signal, &dfl, nullptr);
}

int Signals::pending() const {
  return g_stop_signal;
}

bool Signals::stop_pending() {
  return g_stop_signal != 0;
}

}  // namespace platform
