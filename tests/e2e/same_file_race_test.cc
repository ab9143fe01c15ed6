// The output's name bound to the input by another process while the program
// opens it: the input never loses a byte, whatever the moment.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "e2e/pty_harness.h"
#include "support/files.h"

namespace e2e {
namespace {

// A process that binds `name` to `target` over and over, by a hard link and
// then by a symbolic link, and takes away only a binding it made itself.
class Rebinder {
 public:
  Rebinder(const std::string& target, const std::string& name) {
    pid_ = ::fork();
    if (pid_ != 0) return;
    for (;;) {
      if (::link(target.c_str(), name.c_str()) == 0) ::unlink(name.c_str());
      if (::symlink(target.c_str(), name.c_str()) == 0) ::unlink(name.c_str());
    }
  }
  ~Rebinder() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  Rebinder(const Rebinder&) = delete;
  Rebinder& operator=(const Rebinder&) = delete;
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

TEST(SameFileRace, OutputBoundToTheInputNeverCutsIt) {
  constexpr int kRuns = 400;
  kit::TempDir dir;
  const std::string input = dir.path() + "/in.txt";
  const std::string output = dir.path() + "/out.txt";
  const std::string key = "ENTRY" + std::string(26, ' ');
  const std::string listing = key + "the only text\r\n";
  kit::write_file(input, listing);

  Rebinder rebinder(input, output);
  ASSERT_TRUE(rebinder.started());
  int refused = 0;
  int written = 0;
  for (int run = 0; run < kRuns; ++run) {
    StreamRun launch;
    launch.argv = {KORVANEL_BINARY, "in.txt", "out.txt"};
    launch.cwd = dir.path();
    const StreamResult result = run_redirected(launch);
    ASSERT_EQ(kit::read_file(input), listing)
        << "run " << run << " (status " << result.status << "): the input was changed";
    if (result.status == 55) {
      ++refused;
      continue;
    }
    ASSERT_EQ(result.status, 0) << "run " << run << ": " << result.err;
    // The program's own file holds the name now, so the binder cannot take it.
    struct stat st {};
    ASSERT_EQ(::lstat(output.c_str(), &st), 0) << "run " << run;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "run " << run;
    EXPECT_EQ(st.st_nlink, 1u) << "run " << run;
    EXPECT_EQ(kit::read_file(output), listing) << "run " << run;
    ++written;
    ASSERT_EQ(::unlink(output.c_str()), 0);
  }
  // A binder that never stood in the way would prove nothing.
  EXPECT_GT(refused, 0) << written << " runs wrote a separate output";
}

}  // namespace
}  // namespace e2e
