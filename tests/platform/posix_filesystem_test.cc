#include "platform/posix_filesystem.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/fd.h"
#include "platform/signals.h"
#include "rt/devices.h"
#include "support/temp_dir.h"

namespace {

// A pty always reads 8 bits without parity: it rewrites the character size and
// the parity enable of any mode it is given, and keeps the rest. What the
// program asks of the watched line is kept here on its way to the kernel.
int g_watched_line = -1;
termios g_asked{};

}  // namespace

extern "C" int tcsetattr(int fd, int actions, const termios* mode) noexcept {
  using Real = int (*)(int, int, const termios*);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "tcsetattr"));
  if (fd == g_watched_line && fd >= 0 && mode != nullptr) g_asked = *mode;
  return real(fd, actions, mode);
}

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

// The options of a COM1: name as the line takes them, on a pty in place of
// the port: the speed, the character size, the parity and the stop bits.
// The program's own pipes stand above the numbers a user types as /dev/fd/N,
// are not handed to other programs, and are known when a name reopens them.
TEST(PosixFileSystem, OwnPipesAreOutOfTheWayAndKnownUnderAnyName) {
  Signals signals;
  RedrawWatch redraw;
  PosixFileSystem fs(Signals::wake_fd());
  for (const int own : {Signals::wake_fd(), RedrawWatch::fd()}) {
    SCOPED_TRACE(own);
    EXPECT_GE(own, 10);
    EXPECT_NE(fcntl(own, F_GETFD) & FD_CLOEXEC, 0);
    rt::OsError error = rt::OsError::none;
    for (const auto mode : {rt::FileSystem::Mode::read, rt::FileSystem::Mode::write}) {
      const int handle = fs.open("/dev/fd/" + std::to_string(own), mode, error);
      ASSERT_GE(handle, 0);
      EXPECT_TRUE(fs.internal(handle));
      fs.close(handle, error);
    }
  }
  int other[2];
  ASSERT_EQ(::pipe2(other, O_CLOEXEC), 0);
  const Fd read_end(other[0]);
  const Fd write_end(other[1]);
  EXPECT_FALSE(fs.internal(read_end.get())) << "another pipe is no own one";
}

TEST(SerialPort, OptionsReachTheLineAsGiven) {
  struct Case {
    const char* name;
    speed_t speed;  // B0: the port refuses the options
    tcflag_t frame;
  };
  const Case cases[] = {
      {"COM1:9600", B9600, CS7 | PARENB},  // even parity and 7 data bits unless told
      {"COM1:", B9600, CS7 | PARENB},
      {"COM1:9600,N,7", B9600, CS7},
      {"COM1:9600,N,8", B9600, CS8},
      {"COM1:9600,E,7,1", B9600, CS7 | PARENB},
      {"COM1:2400,O,5,2", B2400, CS5 | PARENB | PARODD | CSTOPB},
      {"COM1:1200,S,6", B1200, CS6 | PARENB | CMSPAR},
      {"COM1:1200,M,8,2", B1200, CS8 | PARENB | PARODD | CMSPAR | CSTOPB},
      {"COM1:75,N,8", B75, CS8},
      {"COM1:110,N,8", B110, CS8},
      {"COM1:150,N,8", B150, CS8},
      {"COM1:300,N,8", B300, CS8},
      {"COM1:600,N,8", B600, CS8},
      {"COM1:1200,N,8", B1200, CS8},
      {"COM1:1800,N,8", B1800, CS8},
      {"COM1:2400,N,8", B2400, CS8},
      {"COM1:4800,N,8", B4800, CS8},
      {"COM1:19200,N,8", B19200, CS8},
      {"COM1:38400,N,8", B38400, CS8},
      {"COM1:57600,N,8", B57600, CS8},
      {"COM1:115200,N,8", B115200, CS8},
      {"COM1:0", B0, 0},
      {"COM1:100", B0, 0},
      {"COM1:14400", B0, 0},
      {"COM1:230400", B0, 0},
      {"COM1:999999", B0, 0},
  };
  constexpr tcflag_t kFrame = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;
  constexpr tcflag_t kKept = PARODD | CMSPAR | CSTOPB;  // what a pty leaves as given
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int master = -1;
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    const Fd master_end(master);
    const Fd line(slave);
    termios before{};
    ASSERT_EQ(tcgetattr(line.get(), &before), 0);

    const std::optional<rt::DeviceName> device = rt::classify_device_name(c.name);
    ASSERT_TRUE(device);
    const rt::DeviceOpening opening = rt::device_opening(*device, false);
    ASSERT_EQ(opening.refusal, 0);
    ASSERT_TRUE(opening.serial_port);
    g_asked = termios{};
    g_watched_line = line.get();
    PosixFileSystem fs;  // puts the line back as it was when it goes
    EXPECT_EQ(fs.set_serial(line.get(), opening.serial), c.speed != B0);
    g_watched_line = -1;

    termios after{};
    ASSERT_EQ(tcgetattr(line.get(), &after), 0);
    if (c.speed == B0) {
      // Refused before anything is set: the line is as it was.
      EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
      EXPECT_EQ(after.c_cflag, before.c_cflag);
      continue;
    }
    EXPECT_EQ(cfgetospeed(&g_asked), c.speed);
    EXPECT_EQ(cfgetispeed(&g_asked), c.speed);
    EXPECT_EQ(g_asked.c_cflag & kFrame, c.frame);
    // The line holds what was asked: the settings were not only formed but set.
    EXPECT_EQ(cfgetospeed(&after), c.speed);
    EXPECT_EQ(cfgetispeed(&after), c.speed);
    EXPECT_EQ(after.c_cflag & kKept, c.frame & kKept);
  }
}

}  // namespace
}  // namespace platform
