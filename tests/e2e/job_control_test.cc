// Ctrl-Z in a real shell under tmux: a stopped run gives the terminal back to
// the shell, and a resumed one takes it again and carries on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "e2e/pty_harness.h"
#include "support/files.h"

namespace e2e {
namespace {

// The output of a shell command.
std::string output_of(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  std::array<char, 4096> chunk;
  std::size_t n;
  while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) out.append(chunk.data(), n);
  ::pclose(pipe);
  return out;
}

// A tmux server of the test's own, with one 80x25 window running a plain shell.
class Tmux {
 public:
  Tmux() : socket_("korvanel-test-" + std::to_string(::getpid())) {
    ok_ = std::system((tmux() + " -f /dev/null new-session -d -x 80 -y 25 "
                                "'env -i PATH=/usr/bin:/bin TERM=xterm-256color PS1=\"$ \" "
                                "bash --norc --noprofile --noediting'")
                          .c_str()) == 0;
  }
  ~Tmux() { std::system((tmux() + " kill-server 2>/dev/null").c_str()); }
  bool ok() const { return ok_; }

  void type(const std::string& keys, bool enter = true) {
    std::system((tmux() + " send-keys -l -- '" + keys + "'").c_str());
    if (enter) std::system((tmux() + " send-keys Enter").c_str());
  }
  void key(const std::string& name) { std::system((tmux() + " send-keys " + name).c_str()); }
  std::string screen() { return output_of(tmux() + " capture-pane -p"); }
  // A value that tmux keeps for the pane, such as its tty or whether the
  // cursor is visible.
  std::string pane(const std::string& format) {
    std::string value = output_of(tmux() + " display-message -p '" + format + "'");
    while (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
  }
  // Waits until the pane shows `text` (capture-pane drops trailing blanks);
  // false after a few seconds.
  bool wait_for(const std::string& text) {
    for (int i = 0; i < 200; ++i) {
      if (screen().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }

 private:
  std::string tmux() const { return "tmux -L " + socket_; }
  std::string socket_;
  bool ok_ = false;
};

// Echo and line input of a terminal, as stty shows them from outside.
std::string modes_of(const std::string& tty) {
  const std::string all = output_of("stty -a -F " + tty);
  std::string modes;
  for (const char* flag : {" -echo ", " echo ", " -icanon ", " icanon "}) {
    if ((" " + all + " ").find(flag) != std::string::npos) modes += flag;
  }
  return modes;
}

TEST(JobControl, CtrlZHandsTheTerminalBackAndResumeTakesItAgain) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  const std::string fifo = dir.path() + "/feed";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Held open for writing, so that the input never ends while the test runs.
  const int feed = ::open(fifo.c_str(), O_RDWR);
  ASSERT_GE(feed, 0);
  const std::string first = std::string("FIRST") + std::string(26, ' ') + "one\r\n";
  const std::string second = std::string("SECOND") + std::string(25, ' ') + "two\r\n";

  Tmux tmux;
  ASSERT_TRUE(tmux.ok());
  ASSERT_TRUE(tmux.wait_for("$"));
  tmux.type("cd " + dir.path() + " && clear && " KORVANEL_BINARY " feed out.txt");
  ASSERT_TRUE(tmux.wait_for("Output file : OUT.TXT"));
  ASSERT_EQ(::write(feed, first.data(), first.size()), static_cast<ssize_t>(first.size()));
  ASSERT_TRUE(tmux.wait_for("lines processed =  1")) << tmux.screen();
  const std::string tty = tmux.pane("#{pane_tty}");
  EXPECT_EQ(modes_of(tty), " -echo  -icanon ") << "taken while running";
  EXPECT_EQ(tmux.pane("#{cursor_flag} #{wrap_flag}"), "0 0");

  tmux.key("C-z");
  ASSERT_TRUE(tmux.wait_for("Stopped")) << tmux.screen();
  // Cursor and autowrap are the program's to give back; the shell leaves them.
  EXPECT_EQ(tmux.pane("#{cursor_flag} #{wrap_flag}"), "1 1") << "handed back while stopped";
  EXPECT_EQ(modes_of(tty), " echo  icanon ");

  tmux.type("fg");
  ASSERT_EQ(::write(feed, second.data(), second.size()), static_cast<ssize_t>(second.size()));
  ASSERT_TRUE(tmux.wait_for("lines processed =  2")) << tmux.screen();
  EXPECT_EQ(modes_of(tty), " -echo  -icanon ") << "taken again on resume";

  EXPECT_EQ(tmux.pane("#{cursor_flag} #{wrap_flag}"), "0 0");

  tmux.key("C-c");
  tmux.type("echo status=$?");
  ASSERT_TRUE(tmux.wait_for("status=130")) << tmux.screen();
  EXPECT_EQ(modes_of(tty), " echo  icanon ");
  EXPECT_EQ(tmux.pane("#{cursor_flag} #{wrap_flag}"), "1 1");
  ::close(feed);

  EXPECT_EQ(kit::read_file(dir.path() + "/out.txt"), first + second);
}

}  // namespace
}  // namespace e2e
