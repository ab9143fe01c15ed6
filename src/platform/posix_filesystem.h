// The file services on POSIX calls.
#pragma once

#include <termios.h>

#include <map>
#include <set>

#include "platform/fd.h"
#include "rt/filesystem.h"

namespace platform {

rt::OsError reason_of(int error_number);

class PosixFileSystem final : public rt::FileSystem {
 public:
  // `wake_fd` becomes readable when a stop signal arrives: a read or write that
  // could wait forever (a pipe, a terminal) waits on it too.
  // `while_waiting` does its work while such a wait goes on (the terminal
  // drawn again when the window changes size).
  explicit PosixFileSystem(int wake_fd = -1, WhileWaiting while_waiting = {})
      : wake_fd_(wake_fd), while_waiting_(while_waiting) {}
  ~PosixFileSystem() override;

  std::string drive_root() override;
  std::string device_path(rt::HostDevice device) override;
  std::optional<std::string> current_directory() override;
  std::optional<std::vector<rt::DirEntry>> list(const std::string& directory,
                                                rt::OsError& error) override;
  std::optional<rt::DirEntry> probe(const std::string& path) override;
  int open(const std::string& path, Mode mode, rt::OsError& error) override;
  int create(const std::string& path, rt::OsError& error) override;
  long read(int handle, std::uint8_t* buffer, std::size_t count, rt::OsError& error) override;
  long write(int handle, const std::uint8_t* bytes, std::size_t count, rt::OsError& error) override;
  bool truncate(int handle, rt::OsError& error) override;
  bool close(int handle, rt::OsError& error) override;
  rt::HandleKind kind(int handle) override;
  std::optional<rt::FileId> identity(int handle) override;
  std::optional<rt::FileId> identity_of(const std::string& path) override;
  bool set_raw(int handle) override;
  bool set_serial(int handle, const SerialSettings& settings) override;
  bool internal(int handle) override;
  std::optional<rt::FileId> standard_output() override;
  std::string reason_text(rt::OsError reason) override;

 private:
  // The reason for a refusal with `error_number`, kept for reason_text.
  rt::OsError refused(int error_number);

  // Polls a handle that can wait until ready; false (interrupted) if a stop comes first.
  bool wait_ready(int handle, short events, rt::OsError& error);
  // A device found nothing to read or no room after all: wait for it again.
  bool wait_again(int handle) const;
  // A read or write once the handle is ready, waiting again while it finds
  // nothing or no room.
  template <typename Call>
  long when_ready(int handle, short events, rt::OsError& error, Call call);

  int wake_fd_;
  WhileWaiting while_waiting_;
  int last_errno_ = 0;
  rt::OsError last_reason_ = rt::OsError::none;
  // Handles that are no regular file, whose reads and writes can wait.
  std::set<int> waiting_kinds_;
  // Terminal settings to put back when a raw handle closes.
  std::map<int, termios> saved_modes_;
};

}  // namespace platform
