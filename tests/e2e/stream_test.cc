// Standard output redirected: the program writes bytes, not a screen.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "e2e/expected.h"
#include "e2e/pty_harness.h"
#include "platform/fd.h"
#include "support/files.h"
#include "support/process.h"

namespace e2e {
namespace {

using platform::Fd;

class RedirectedOutput : public ::testing::TestWithParam<bool> {};

// With no names the run is the box, its empty line and the usage lines, each
// ended by CR LF, the box codes unchanged; the same for a file and a pipe.
TEST_P(RedirectedOutput, BannerAndUsageLinesAsBytes) {
  StreamRun run;
  run.argv = {KORVANEL_BINARY};
  run.stdout_to_file = GetParam();
  const StreamResult result = run_redirected(run);

  std::string expected = banner_bytes();
  expected += kUsageLine1 + "\r\n";
  expected += kUsageLine2 + "\r\n";
  EXPECT_EQ(result.out, expected);
  EXPECT_EQ(result.err, "korvanel: two file names are needed; see 'korvanel --help'\n");
  EXPECT_EQ(result.status, 2);
}

INSTANTIATE_TEST_SUITE_P(Stdout, RedirectedOutput, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? "ToFile" : "ToPipe";
                         });

// Reads `pipe` until it has given `bytes` bytes, or its end, or the deadline.
std::string read_pipe(int pipe, std::size_t bytes, Clock::time_point deadline) {
  std::string received;
  while (received.size() < bytes) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    pollfd p{pipe, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[4096];
    const ssize_t n = ::read(pipe, chunk, sizeof chunk);
    if (n <= 0) break;
    received.append(chunk, static_cast<std::size_t>(n));
  }
  return received;
}

// Standard output may be gathered, but never while the program waits: with the
// input a FIFO that is held open, everything printed for the lines fed so far
// reaches the pipe's reader while the program waits for more.
TEST(GatheredOutput, ReachesThePipeWhileTheProgramWaitsForInput) {
  TempDir dir;
  const std::string fifo = dir.path() + "/feed.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  Fd feed(::open(fifo.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(feed.valid()) << std::strerror(errno);
  constexpr int kFed = 3;
  kit::write_all(feed.get(), entry_lines(1, kFed));

  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  Fd out_read(out[0]);
  Fd out_write(out[1]);
  const Fd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
  kit::Launch launch;
  launch.argv = {KORVANEL_BINARY, "feed.txt", "out.txt"};
  launch.cwd = dir.path();
  launch.in = null.get();
  launch.out = out_write.get();
  launch.err = null.get();
  kit::Child child = kit::start(launch);
  ASSERT_TRUE(child.started());
  out_write.reset();

  Stream shown;
  shown.banner().item("FEED.TXT").item("OUT.TXT").progress(1, kFed);
  const std::string waiting =
      read_pipe(out_read.get(), shown.bytes().size(), Clock::now() + milliseconds(5000));
  EXPECT_EQ(waiting, shown.bytes());
  EXPECT_TRUE(child.running()) << "the program was to wait for more input";

  // The end of the input ends the run: the final line end follows.
  feed.reset();
  const std::string rest = read_pipe(out_read.get(), 1 << 20, Clock::now() + milliseconds(5000));
  bool killed = false;
  EXPECT_EQ(child.wait_until(Clock::now() + milliseconds(5000), killed), 0);
  EXPECT_FALSE(killed);
  EXPECT_EQ(waiting + rest, shown.line_end().bytes());
  EXPECT_EQ(kit::read_file(dir.path() + "/out.txt"), entry_lines(1, kFed));
}

}  // namespace
}  // namespace e2e
