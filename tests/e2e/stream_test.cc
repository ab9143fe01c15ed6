// Standard output redirected: the program writes bytes, not a screen.
#include <gtest/gtest.h>

#include "e2e/expected.h"
#include "e2e/pty_harness.h"

namespace e2e {
namespace {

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
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 2);
}

INSTANTIATE_TEST_SUITE_P(Stdout, RedirectedOutput, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? "ToFile" : "ToPipe";
                         });

}  // namespace
}  // namespace e2e
