#include "platform/terminal_session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/terminal_io.h"
#include "support/pty.h"

namespace platform {
namespace {

using kit::Pty;

TEST(TerminalSession, HandsTheTerminalBackOnce) {
  Pty pty;
  const termios before = pty.modes();
  ASSERT_TRUE(before.c_lflag & ECHO);
  {
    TerminalSession session(::dup(pty.slave));
    const termios during = pty.modes();
    EXPECT_FALSE(during.c_lflag & ECHO);
    EXPECT_FALSE(during.c_lflag & ICANON);
    EXPECT_TRUE(during.c_lflag & ISIG) << "Ctrl-C must still reach the program";
    session.restore("\x1b[?25h");
    EXPECT_EQ(pty.modes().c_lflag, before.c_lflag);
    // A second restore, as the destructor makes, changes nothing more.
    termios odd = before;
    odd.c_lflag &= ~static_cast<tcflag_t>(ECHOE);
    tcsetattr(pty.slave, TCSANOW, &odd);
  }
  EXPECT_EQ(pty.modes().c_lflag, before.c_lflag & ~static_cast<tcflag_t>(ECHOE));
}

// The hand-back puts back only what the session changed, and only where it
// is still as the session set it: what another program changed meanwhile
// stays as that program left it.
TEST(TerminalSession, HandsBackOnlyWhatItChangedAndNobodyChangedSince) {
  Pty pty;
  termios before = pty.modes();
  before.c_lflag |= ECHO | ICANON | ECHOE;
  ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &before), 0);
  TerminalSession session(::dup(pty.slave));
  termios meanwhile = pty.modes();
  meanwhile.c_lflag |= ICANON;
  meanwhile.c_lflag &= ~static_cast<tcflag_t>(ECHOE);
  ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &meanwhile), 0);
  session.restore("");
  const termios after = pty.modes();
  EXPECT_TRUE(after.c_lflag & ECHO) << "changed by the session and still as it set it";
  EXPECT_TRUE(after.c_lflag & ICANON);
  EXPECT_FALSE(after.c_lflag & ECHOE) << "not the session's to put back";
}

// Whether this kernel lets a program put bytes into its own terminal's input.
bool kernel_lets_input_be_put_back() {
  std::ifstream setting("/proc/sys/dev/tty/legacy_tiocsti");
  char value = '1';
  return !(setting >> value) || value != '0';
}

// Waits until `count` bytes wait to be read on the terminal's side `fd`.
bool waiting(int fd, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (int n = 0; std::chrono::steady_clock::now() < deadline;) {
    if (::ioctl(fd, FIONREAD, &n) == 0 && static_cast<std::size_t>(n) >= count) return true;
    std::this_thread::yield();
  }
  return false;
}

// Runs `body` in a child whose controlling terminal is the pty, as the
// program's is: only there may keys go back without special privileges.
// `body` gives the child's exit status.
template <typename Body>
void as_session_leader(kit::Pty& pty, Body body) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::setsid() < 0 || ::ioctl(pty.slave, TIOCSCTTY, 0) != 0) ::_exit(2);
    ::_exit(body());
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// Everything waiting on `fd` now, read without blocking.
std::string read_waiting(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  std::string bytes;
  char chunk[64];
  for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;)
    bytes.append(chunk, static_cast<std::size_t>(n));
  return bytes;
}

// Types `keys` while the session asks where the cursor is, then answers: the
// query reads the keys on its way to the answer and keeps them.
void type_during_query(TerminalSession& session, int master, const std::string& keys) {
  std::thread terminal([master, keys] {
    std::string sent;
    char ch;
    while (sent.find("\x1b[6n") == std::string::npos) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 5000) != 1 || ::read(master, &ch, 1) != 1) return;
      sent += ch;
    }
    const std::string typed = keys + "\x1b[5;1R";
    if (::write(master, typed.data(), typed.size()) < 0) return;
  });
  session.query(5000);
  terminal.join();
}

TEST(TerminalSession, KeysReadAtStartGoBackBeforeLaterOnes) {
  if (!kernel_lets_input_be_put_back())
    GTEST_SKIP() << "this kernel does not let input be put back";
  Pty pty;
  as_session_leader(pty, [&] {
    TerminalSession session(::dup(pty.slave));
    type_during_query(session, pty.master, "ab");
    if (::write(pty.master, "cd", 2) != 2) return 3;  // typed while the program ran
    if (!waiting(pty.slave, 2)) return 4;
    session.restore("");
    return 0;
  });
  if (HasFatalFailure()) return;
  EXPECT_EQ(read_waiting(pty.slave), "abcd");
  const std::string echoed = read_waiting(pty.master);
  EXPECT_EQ(echoed, "") << "given back without being echoed";
}

// Cursor reports are the program's however they come: one that straddles the
// deadline of the query, a second one, one with a mark, or the start of one
// that the input ends in. Only keys go back, an arrow key among them.
TEST(TerminalSession, CursorReportsNeverGoBackAsKeys) {
  if (!kernel_lets_input_be_put_back())
    GTEST_SKIP() << "this kernel does not let input be put back";
  struct Case {
    const char* what;
    std::string before_query;  // waiting when the query is sent
    std::string during_run;    // arriving while the program runs
    std::string given_back;
  } cases[] = {
      {"a report straddling the deadline", "ab\x1b[12", ";5Rxy", "abxy"},
      {"a second report", "\x1b[5;1R", "k\x1b[5;1R\x1b[Am", "k\x1b[Am"},
      {"a report with a mark", "\x1b[5;1R", "\x1b[?3;4Rz", "z"},
      {"the start of one at the end", "\x1b[5;1R", "q\x1b[7;", "q"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pty pty;
    as_session_leader(pty, [&] {
      TerminalSession session(::dup(pty.slave));
      if (::write(pty.master, c.before_query.data(), c.before_query.size()) < 0) return 3;
      // The query reads what is waiting; without a whole report it gives up.
      if (!waiting(pty.slave, c.before_query.size())) return 4;
      session.query(50);
      if (::write(pty.master, c.during_run.data(), c.during_run.size()) < 0) return 3;
      if (!waiting(pty.slave, c.during_run.size())) return 4;
      session.restore("");
      return 0;
    });
    if (HasFatalFailure()) return;

    termios raw = pty.modes();
    raw.c_lflag &= static_cast<tcflag_t>(~ICANON);
    tcsetattr(pty.slave, TCSANOW, &raw);
    const std::string input = read_waiting(pty.slave);
    EXPECT_EQ(input, c.given_back);
  }
}

// What is taken for keys, wherever the kernel lets them go back or not: a
// cursor report in any place goes, with a mark or cut off at the end; an
// escape that does not make a report stays, arrow keys and a lone ESC too.
TEST(KeysOnly, DropsEveryCursorReportAndKeepsEveryKey) {
  const std::pair<std::string, std::string> cases[] = {
      {"\x1b[12;5R", ""},
      {"ab\x1b[12;5Rxy", "abxy"},
      {"\x1b[5;1R\x1b[?3;4Rz", "z"},
      {"k\x1b[7;", "k"},
      {"k\x1b[7", "k"},
      {"\x1b[A\x1b[1;5C", "\x1b[A\x1b[1;5C"},
      {"\x1b[;R", "\x1b[;R"},
      {"q\x1b[", "q\x1b["},
      {"\x1b", "\x1b"},
      {"\x1b\x1b[3;3R.", "\x1b."},
  };
  for (const auto& [bytes, keys] : cases)
    EXPECT_EQ(keys_only(bytes), keys) << ::testing::PrintToString(bytes);
}

// Output to a terminal that is not the program's own: nothing may be put into
// its input, so the keys typed there while the program ran stay where they are
// instead of being taken out and lost.
TEST(TerminalSession, KeysOnAnotherTerminalStayInItsInput) {
  Pty pty;
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // A session of its own without a controlling terminal, and no privilege
    // that would let it put keys into any terminal.
    if (::setsid() < 0) ::_exit(2);
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    {
      TerminalSession session(::dup(pty.slave));
      type_during_query(session, pty.master, "ab");
      if (::write(pty.master, "cd", 2) != 2) ::_exit(3);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      session.restore("");
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "cannot give up the right to put keys back";
  ASSERT_EQ(WEXITSTATUS(status), 0);

  std::string input;
  char chunk[16];
  fcntl(pty.slave, F_SETFL, fcntl(pty.slave, F_GETFL) | O_NONBLOCK);
  for (ssize_t n; (n = ::read(pty.slave, chunk, sizeof chunk)) > 0;)
    input.append(chunk, static_cast<std::size_t>(n));
  EXPECT_EQ(input, "cd");
}

}  // namespace
}  // namespace platform
