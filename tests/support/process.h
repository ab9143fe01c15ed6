// Starting a program as a child process and waiting for it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace kit {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// What a child starts with. Standard input, output and error are dup'ed from
// the given descriptors; every other descriptor is closed at the exec.
struct Launch {
  std::vector<std::string> argv;  // argv[0] is the path of the program
  std::string cwd;                // empty: the test's own
  const char* term = nullptr;     // the child's TERM; none when null
  std::vector<std::string> env;   // NAME=value entries added to the test's own
  int in = -1;
  int out = -1;
  int err = -1;
  bool take_terminal = false;  // `out` becomes the controlling terminal
  // Runs in the child after its working directory is set, just before the exec:
  // for limits and credentials that only the child may take on.
  std::function<void()> in_child;
};

// A started program. One still running when this goes away is killed and reaped.
class Child {
 public:
  Child() = default;
  explicit Child(pid_t pid) : pid_(pid) {}
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // Whether it has not ended yet; an ended one is left to be reaped.
  bool running() const;
  // Reaps it if it has ended; gives whether it has.
  bool poll();
  bool ended() const { return reaped_; }
  void signal(int number) const;
  // Waits for the end; kills it at the deadline and waits on. Gives the status
  // and sets `killed` when it had to be killed.
  int wait_until(Clock::time_point deadline, bool& killed);
  // Ends it now if it still runs.
  void kill_and_reap();
  // The exit status, or 128 + the number of the signal that ended it; -1 before
  // the end.
  int status() const { return status_; }
  // The signal that ended it; 0 when it exited (or has not ended).
  int killed_by() const { return killed_by_; }

 private:
  void take_status(int wstatus);

  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = -1;
  int killed_by_ = 0;
};

// Forks and execs; a child that could not start is reported as a test failure
// and gives a Child that was never started.
Child start(const Launch& launch);

}  // namespace kit
