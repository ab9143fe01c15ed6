/*
 * Forks and execs a program, tells the parent when the start failed, and follows the child until
 * it is reaped. start() builds the Plan, forks, and reads a pipe that shows whether the exec
 * worked before it hands out a running Child. After that, poll() and kill_and_reap() do the
 * reaping, and reaped_ keeps the pid from being used again once the system may have given it to
 * another process.
 */
#include "support/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/fd.h"

extern char** environ;

namespace kit {

namespace {

// Folds a wait status into one number as a shell does: exit(3) gives 3, death by SIGKILL gives 128
// + 9 = 137.
int decode_status(int wstatus) {
  if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
  return -1;
}

// Everything the child needs, built before the fork so that the child only
// makes async-signal-safe calls (a test's other threads may hold locks).
struct Plan {
  std::vector<std::string> env_storage;
  // These point into the Launch's strings, and envp into env_storage, so both owners must stay
  // unchanged until the exec.
  std::vector<char*> argv;
  std::vector<char*> envp;
};

Plan make_plan(const Launch& launch) {
  Plan plan;
  // An entry the launch sets replaces the test's own of that name.
  auto set_by_launch = [&launch](const char* entry) {
    const char* equals = std::strchr(entry, '=');
    // The length includes the '=': "PATH=/bin" gives 5, so an own entry "PATHS=x" does not match.
    // An entry without '=' gives 0 and is never replaced.
    const std::size_t name = equals != nullptr ? static_cast<std::size_t>(equals - entry) + 1 : 0;
    for (const std::string& own : launch.env)
      if (name > 0 && own.compare(0, name, entry, name) == 0) return true;
    return false;
  };
  for (char** e = environ; *e != nullptr; ++e) {
    // The test's own TERM is dropped even when the launch names none.
    if (std::strncmp(*e, "TERM=", 5) != 0 && !set_by_launch(*e)) plan.env_storage.emplace_back(*e);
  }
  if (launch.term != nullptr) plan.env_storage.push_back(std::string("TERM=") + launch.term);
  plan.env_storage.insert(plan.env_storage.end(), launch.env.begin(), launch.env.end());
  for (const std::string& arg : launch.argv) plan.argv.push_back(const_cast<char*>(arg.c_str()));
  plan.argv.push_back(nullptr);
  // Taken only once env_storage is complete, as adding a string could move the others and leave
  // these pointers dangling.
  for (std::string& e : plan.env_storage) plan.envp.push_back(e.data());
  plan.envp.push_back(nullptr);
  return plan;
}

[[noreturn]] void child_main(const Launch& launch, const Plan& plan, int report_fd) {
  ::setsid();
  // Needs the setsid() above: only a session leader can take a controlling terminal.
  if (launch.take_terminal) ::ioctl(launch.out, TIOCSCTTY, 0);
  ::dup2(launch.in, 0);
  ::dup2(launch.out, 1);
  ::dup2(launch.err, 2);
  // Ignored signals and the signal mask survive exec; the program must start
  // as it would from a shell.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int s = 1; s < NSIG; ++s) ::signal(s, SIG_DFL);
  int error = 0;
  if (!launch.cwd.empty() && ::chdir(launch.cwd.c_str()) != 0) error = errno;
  if (error == 0) {
    if (launch.in_child) launch.in_child();
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execve(plan.argv[0], plan.argv.data(), plan.envp.data());
    // Reached only when execve() fails. The descriptors were merely marked to close at the exec,
    // so report_fd is still open to carry errno.
    error = errno;
  }
  [[maybe_unused]] const ssize_t n = ::write(report_fd, &error, sizeof error);
  ::_exit(127);
}

}  // namespace

Child start(const Launch& launch) {
  const Plan plan = make_plan(launch);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2: " << std::strerror(errno);
    return {};
  }
  platform::Fd report_read(report[0]);
  platform::Fd report_write(report[1]);
  const pid_t pid = ::fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return {};
  }
  if (pid == 0) child_main(launch, plan, report_write.get());
  // The parent must drop its write end first, or read() would never see the end of the pipe. A
  // successful exec closes the child's copy and read() gives 0; a failed start sends errno, so n >
  // 0.
  report_write.reset();
  int error = 0;
  ssize_t n;
  do {
    n = ::read(report_read.get(), &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  if (n > 0) {
    int ignored;
    ::waitpid(pid, &ignored, 0);
    ADD_FAILURE() << "cannot run " << plan.argv[0] << ": " << std::strerror(error);
    return {};
  }
  return Child(pid);
}

// The source is left with pid -1, so its destructor does not kill the child that moved here.
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      reaped_(other.reaped_),
      status_(other.status_),
      killed_by_(other.killed_by_) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    kill_and_reap();
    pid_ = std::exchange(other.pid_, -1);
    reaped_ = other.reaped_;
    status_ = other.status_;
    killed_by_ = other.killed_by_;
  }
  return *this;
}

Child::~Child() {
  kill_and_reap();
}

bool Child::running() const {
  if (!started() || reaped_) return false;
  siginfo_t info{};
  // waitid() also returns 0 when nothing has ended; si_pid, zeroed above, then stays 0 and tells
  // the two cases apart. WNOWAIT leaves the status for poll() to collect.
  return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0;
}

bool Child::poll() {
  if (!started() || reaped_) return reaped_;
  int wstatus = 0;
  const pid_t r = ::waitpid(pid_, &wstatus, WNOHANG);
  if (r == pid_) {
    reaped_ = true;
    take_status(wstatus);
  } else if (r < 0 && errno != EINTR) {
    // status_ stays as it was, since no exit status was obtained.
    reaped_ = true;  // not ours to wait for any more
  }
  return reaped_;
}

void Child::take_status(int wstatus) {
  status_ = decode_status(wstatus);
  killed_by_ = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
}

void Child::signal(int number) const {
  if (started() && !reaped_) ::kill(pid_, number);
}

int Child::wait_until(Clock::time_point deadline, bool& killed) {
  // Polls before looking at the clock, so a child that has already ended is not counted as killed
  // even past the deadline. `killed` is only ever set to true; the caller must start it at false.
  while (!poll()) {
    if (Clock::now() >= deadline) {
      killed = true;
      kill_and_reap();
      break;
    }
    std::this_thread::sleep_for(milliseconds(1));
  }
  return status_;
}

void Child::kill_and_reap() {
  // A child that has ended but is not reaped yet goes on from here and keeps its own status, as
  // SIGKILL comes too late to change it.
  if (!started() || reaped_) return;
  ::kill(pid_, SIGKILL);
  int wstatus = 0;
  while (::waitpid(pid_, &wstatus, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  take_status(wstatus);
}

}  // namespace kit
