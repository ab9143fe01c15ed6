#include "platform/posix_filesystem.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/temp_dir.h"

namespace platform {
namespace {

class FifoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    fifo_ = dir_.path() + "/fifo";
    ASSERT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
    writer_ = ::open(fifo_.c_str(), O_RDWR);  // a writer, so that opening to read does not wait
    ASSERT_GE(writer_, 0);
    ASSERT_EQ(pipe(wake_), 0);
  }
  void TearDown() override {
    ::close(writer_);
    ::close(wake_[0]);
    ::close(wake_[1]);
  }
  kit::TempDir dir_;
  std::string fifo_;
  int writer_ = -1;
  int wake_[2] = {-1, -1};
};

TEST_F(FifoTest, ReadThatWouldWaitSeesAStopThatCameBefore) {
  PosixFileSystem fs(wake_[0]);
  rt::OsError error = rt::OsError::none;
  const int handle = fs.open(fifo_, rt::FileSystem::Mode::read, error);
  ASSERT_GE(handle, 0);
  EXPECT_EQ(fs.kind(handle), rt::HandleKind::fifo);

  ASSERT_EQ(::write(writer_, "ab", 2), 2);
  std::uint8_t buffer[8];
  EXPECT_EQ(fs.read(handle, buffer, sizeof buffer, error), 2);

  // The signal's mark is there before the read begins: the read must not wait.
  ASSERT_EQ(::write(wake_[1], "!", 1), 1);
  EXPECT_EQ(fs.read(handle, buffer, sizeof buffer, error), -1);
  EXPECT_EQ(error, rt::OsError::interrupted);
  fs.close(handle, error);
}

TEST(PosixFileSystem, DirectoryIsRefusedAsAFile) {
  PosixFileSystem fs;
  rt::OsError error = rt::OsError::none;
  EXPECT_EQ(fs.open("/tmp", rt::FileSystem::Mode::read, error), -1);
  EXPECT_EQ(error, rt::OsError::access_denied);
}

}  // namespace
}  // namespace platform
