#include "platform/posix_filesystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/signals.h"

namespace platform {

rt::OsError reason_of(int error_number) {
  switch (error_number) {
    case ENOENT:
      return rt::OsError::not_found;
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
      return rt::OsError::path_not_found;
    case EACCES:
    case EPERM:
    case EISDIR:
      return rt::OsError::access_denied;
    case ETXTBSY:
    case EBUSY:
      return rt::OsError::sharing;
    case EROFS:
      return rt::OsError::write_protected;
    case EMFILE:
    case ENFILE:
      return rt::OsError::no_handles;
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
      return rt::OsError::no_space;
    case EIO:
      return rt::OsError::io;
    case EINTR:
      return rt::OsError::interrupted;
    default:
      return rt::OsError::other;
  }
}

rt::OsError PosixFileSystem::refused(int error_number) {
  last_errno_ = error_number;
  last_reason_ = reason_of(error_number);
  return last_reason_;
}

std::string PosixFileSystem::reason_text(rt::OsError reason) {
  if (last_errno_ != 0 && last_reason_ == reason) return std::strerror(last_errno_);
  // A name found missing from its directory's listing is told in the words
  // of the open that would have failed. A short write tells no reason.
  if (reason == rt::OsError::not_found || reason == rt::OsError::path_not_found)
    return std::strerror(ENOENT);
  return {};
}

// Drive C is the whole tree.
std::string PosixFileSystem::drive_root() {
  return "/";
}

std::string PosixFileSystem::device_path(rt::HostDevice device) {
  switch (device) {
    case rt::HostDevice::null:
      return "/dev/null";
    case rt::HostDevice::console:
      return "/dev/tty";
    case rt::HostDevice::serial1:
      return "/dev/ttyS0";
    case rt::HostDevice::serial2:
      return "/dev/ttyS1";
    case rt::HostDevice::serial3:
      return "/dev/ttyS2";
    case rt::HostDevice::serial4:
      return "/dev/ttyS3";
    case rt::HostDevice::printer1:
      return "/dev/lp0";
    case rt::HostDevice::printer2:
      return "/dev/lp1";
    case rt::HostDevice::printer3:
      return "/dev/lp2";
  }
  return "/dev/null";  // not reached: every device is named above
}

PosixFileSystem::~PosixFileSystem() {
  for (const auto& [handle, mode] : saved_modes_) tcsetattr(handle, TCSADRAIN, &mode);
}

std::optional<std::string> PosixFileSystem::current_directory() {
  struct Free {
    void operator()(char* p) const { std::free(p); }
  };
  std::unique_ptr<char, Free> cwd(getcwd(nullptr, 0));
  if (!cwd) return std::nullopt;
  return std::string(cwd.get());
}

std::optional<std::vector<rt::DirEntry>> PosixFileSystem::list(const std::string& directory,
                                                               rt::OsError& error) {
  struct CloseDir {
    void operator()(DIR* d) const { closedir(d); }
  };
  std::unique_ptr<DIR, CloseDir> dir(opendir(directory.c_str()));
  if (!dir) {
    error = refused(errno);
    if (error == rt::OsError::not_found) error = last_reason_ = rt::OsError::path_not_found;
    return std::nullopt;
  }
  std::vector<rt::DirEntry> entries;
  while (const dirent* entry = readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool is_dir = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
      struct stat st {};
      is_dir = ::stat((directory + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    entries.push_back({name, is_dir});
  }
  return entries;
}

std::optional<rt::DirEntry> PosixFileSystem::probe(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return rt::DirEntry{path.substr(path.rfind('/') + 1), S_ISDIR(st.st_mode)};
}

int PosixFileSystem::open(const std::string& path, Mode mode, rt::OsError& error) {
  const int flags = (mode == Mode::read ? O_RDONLY : O_WRONLY) | O_CLOEXEC | O_NOCTTY;
  // A serial line would wait for its carrier here: open a device without
  // waiting, then use it as any other handle.
  struct stat before {};
  const bool device = ::stat(path.c_str(), &before) == 0 && S_ISCHR(before.st_mode);
  const int fd = ::open(path.c_str(), device ? flags | O_NONBLOCK : flags);
  if (fd < 0) {
    error = refused(errno);
    return -1;
  }
  // A device stays non-blocking where every read and write of it waits in
  // poll with the stop: a read that finds nothing after poll said ready (a
  // Ctrl-C empties a terminal's input) goes back to the wait instead of
  // outlasting the stop.
  if (device && wake_fd_ < 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    error = refused(EISDIR);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) waiting_kinds_.insert(fd);
  return fd;
}

int PosixFileSystem::create(const std::string& path, rt::OsError& error) {
  // No O_TRUNC: the name may have come to stand for a file that is open on
  // another channel, which the caller must see before anything is cut.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) error = refused(errno);
  return fd;
}

bool PosixFileSystem::wait_ready(int handle, short events, rt::OsError& error) {
  if (wake_fd_ < 0 || !waiting_kinds_.count(handle)) return true;
  // After a stop the handle is still used while it is ready (the output
  // that is left goes out), but never waited for.
  if (wait_for(handle, events, -1, wake_fd_, while_waiting_) == Waited::ready) return true;
  error = rt::OsError::interrupted;
  return false;
}

bool PosixFileSystem::wait_again(int handle) const {
  return (errno == EAGAIN || errno == EWOULDBLOCK) && wake_fd_ >= 0 && waiting_kinds_.count(handle);
}

template <typename Call>
long PosixFileSystem::when_ready(int handle, short events, rt::OsError& error, Call call) {
  for (;;) {
    if (!wait_ready(handle, events, error)) return -1;
    const ssize_t n = call();
    if (n < 0 && wait_again(handle)) continue;
    if (n < 0) error = refused(errno);
    return static_cast<long>(n);
  }
}

long PosixFileSystem::read(int handle, std::uint8_t* buffer, std::size_t count,
                           rt::OsError& error) {
  return when_ready(handle, POLLIN, error, [&] { return ::read(handle, buffer, count); });
}

long PosixFileSystem::write(int handle, const std::uint8_t* bytes, std::size_t count,
                            rt::OsError& error) {
  return when_ready(handle, POLLOUT, error, [&] { return ::write(handle, bytes, count); });
}

bool PosixFileSystem::truncate(int handle, rt::OsError& error) {
  const off_t here = lseek(handle, 0, SEEK_CUR);
  if (here < 0 || ftruncate(handle, here) != 0) {
    error = refused(errno);
    return false;
  }
  return true;
}

bool PosixFileSystem::close(int handle, rt::OsError& error) {
  waiting_kinds_.erase(handle);
  if (auto saved = saved_modes_.find(handle); saved != saved_modes_.end()) {
    tcsetattr(handle, TCSADRAIN, &saved->second);
    saved_modes_.erase(saved);
  }
  if (::close(handle) != 0 && errno != EINTR) {
    error = refused(errno);
    return false;
  }
  return true;
}

rt::HandleKind PosixFileSystem::kind(int handle) {
  struct stat st {};
  if (fstat(handle, &st) != 0) return rt::HandleKind::other;
  if (S_ISREG(st.st_mode)) return rt::HandleKind::regular;
  if (S_ISCHR(st.st_mode) && major(st.st_rdev) == 1 && minor(st.st_rdev) == 3)
    return rt::HandleKind::null_device;
  if (S_ISCHR(st.st_mode))
    return isatty(handle) ? rt::HandleKind::terminal : rt::HandleKind::character_device;
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return rt::HandleKind::fifo;
  return rt::HandleKind::other;
}

std::optional<rt::FileId> PosixFileSystem::identity(int handle) {
  struct stat st {};
  if (fstat(handle, &st) != 0) return std::nullopt;
  return rt::FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::optional<rt::FileId> PosixFileSystem::identity_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return rt::FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

bool PosixFileSystem::internal(int handle) {
  return is_own_pipe(handle);
}

std::optional<rt::FileId> PosixFileSystem::standard_output() {
  struct stat st {};
  if (fstat(STDOUT_FILENO, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode)))
    return std::nullopt;
  return rt::FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

namespace {

// Whether `handle` is the terminal that standard output shows, under any name
// (/dev/tty is another node for it): the same device, or the controlling
// terminal of the same session.
bool shows_standard_output(int handle) {
  if (!isatty(STDOUT_FILENO)) return false;
  struct stat a {};
  struct stat b {};
  if (fstat(handle, &a) == 0 && fstat(STDOUT_FILENO, &b) == 0 && a.st_rdev == b.st_rdev)
    return true;
  const pid_t session = tcgetsid(handle);
  return session >= 0 && session == tcgetsid(STDOUT_FILENO);
}

}  // namespace

bool PosixFileSystem::set_raw(int handle) {
  termios mode{};
  if (tcgetattr(handle, &mode) != 0) return !isatty(handle);
  saved_modes_.emplace(handle, mode);
  // Bytes pass as typed: no echo, no line editing, CR stays CR. Signals stay on.
  mode.c_lflag &= static_cast<tcflag_t>(~(ECHO | ICANON | IEXTEN));
  mode.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IGNCR | IXON));
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  mode.c_cflag |= CLOCAL;  // a serial line without a modem is no less usable
  // A terminal written as the output gets exactly the extract's bytes, not
  // CR CR LF; the one the screen is drawn on keeps the LF its rows rely on.
  if ((fcntl(handle, F_GETFL) & O_ACCMODE) != O_RDONLY && !shows_standard_output(handle))
    mode.c_oflag &= static_cast<tcflag_t>(~OPOST);
  return tcsetattr(handle, TCSANOW, &mode) == 0;
}

namespace {

speed_t speed_code(long speed) {
  switch (speed) {
    case 75:
      return B75;
    case 110:
      return B110;
    case 150:
      return B150;
    case 300:
      return B300;
    case 600:
      return B600;
    case 1200:
      return B1200;
    case 1800:
      return B1800;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    default:
      return B0;
  }
}

}  // namespace

bool PosixFileSystem::set_serial(int handle, const SerialSettings& settings) {
  const speed_t speed = speed_code(settings.speed);
  if (speed == B0) return false;
  termios mode{};
  if (tcgetattr(handle, &mode) != 0) return false;
  saved_modes_.emplace(handle, mode);
  cfmakeraw(&mode);
  cfsetispeed(&mode, speed);
  cfsetospeed(&mode, speed);
  mode.c_cflag &= static_cast<tcflag_t>(~(CSIZE | PARENB | PARODD | CSTOPB | CMSPAR));
  switch (settings.data_bits) {
    case 5:
      mode.c_cflag |= CS5;
      break;
    case 6:
      mode.c_cflag |= CS6;
      break;
    case 7:
      mode.c_cflag |= CS7;
      break;
    default:
      mode.c_cflag |= CS8;
      break;
  }
  switch (settings.parity) {
    case 'E':
      mode.c_cflag |= PARENB;
      break;
    case 'O':
      mode.c_cflag |= PARENB | PARODD;
      break;
    case 'M':
      mode.c_cflag |= PARENB | PARODD | CMSPAR;
      break;
    case 'S':
      mode.c_cflag |= PARENB | CMSPAR;
      break;
    default:
      break;
  }
  if (settings.stop_bits == 2) mode.c_cflag |= CSTOPB;
  mode.c_cflag |= CLOCAL | CREAD;
  return tcsetattr(handle, TCSANOW, &mode) == 0;
}

}  // namespace platform
