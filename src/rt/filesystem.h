// The file services of the operating system, as the text files need them.
// Failures come back as a reason; what they mean to the program is decided above.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rt {

enum class OsError {
  none,
  not_found,        // the file does not exist
  path_not_found,   // a directory on the way does not exist or is no directory
  access_denied,    // no permission, or a directory where a file was wanted
  sharing,          // a sharing or lock violation
  write_protected,  // a read-only medium
  no_handles,       // the process or the system holds too many open files
  no_space,         // the medium is full or the file too large
  io,               // the device failed
  interrupted,      // a signal arrived; the request did nothing
  other,
};

// `null_device`: a device that keeps nothing and never fails or waits.
enum class HandleKind { regular, character_device, null_device, terminal, fifo, other };

struct DirEntry {
  std::string name;
  bool directory = false;
};

struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileId&) const = default;
};

// The host devices that device names reach.
enum class HostDevice {
  null,
  console,  // the controlling terminal
  serial1,
  serial2,
  serial3,
  serial4,
  printer1,
  printer2,
  printer3,
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // The host directory that stands for the root of drive C.
  virtual std::string drive_root() = 0;
  // The host path at which `device` is opened.
  virtual std::string device_path(HostDevice device) = 0;

  // The working directory as an absolute host path, or nothing.
  virtual std::optional<std::string> current_directory() = 0;
  // The entries of a host directory, or nothing when it cannot be listed.
  virtual std::optional<std::vector<DirEntry>> list(const std::string& directory,
                                                    OsError& error) = 0;
  // Whether `path` exists, and whether it is a directory; for directories that
  // may be passed through but not listed.
  virtual std::optional<DirEntry> probe(const std::string& path) = 0;

  enum class Mode { read, write };
  // Opens an existing file; gives a handle, or -1 with the reason.
  virtual int open(const std::string& path, Mode mode, OsError& error) = 0;
  // Creates a file, opened for writing; a file that is already there is
  // opened as it is, uncut.
  virtual int create(const std::string& path, OsError& error) = 0;

  // Reads up to `count` bytes: the number read, 0 at the end, -1 with the reason.
  virtual long read(int handle, std::uint8_t* buffer, std::size_t count, OsError& error) = 0;
  // Writes `count` bytes: the number written, -1 with the reason.
  virtual long write(int handle, const std::uint8_t* bytes, std::size_t count, OsError& error) = 0;
  // Cuts the file at its current position.
  virtual bool truncate(int handle, OsError& error) = 0;
  virtual bool close(int handle, OsError& error) = 0;

  virtual HandleKind kind(int handle) = 0;
  virtual std::optional<FileId> identity(int handle) = 0;
  // The identity of the regular file at `path`, if there is one.
  virtual std::optional<FileId> identity_of(const std::string& path) = 0;
  // Raw mode for a terminal until the handle is closed; other handles need none.
  virtual bool set_raw(int handle) = 0;

  // Whether `handle` reaches a descriptor that the system keeps for itself
  // (its wake-up pipes), as a name such as /dev/fd/3 can.
  virtual bool internal(int /*handle*/) { return false; }
  // The identity of standard output when it is a file or a pipe that a name
  // can reach; nothing for a terminal or another device.
  virtual std::optional<FileId> standard_output() { return std::nullopt; }

  struct SerialSettings {
    long speed = 9600;
    char parity = 'E';  // N, E, O, S or M
    int data_bits = 7;
    int stop_bits = 1;
  };
  virtual bool set_serial(int handle, const SerialSettings& settings) = 0;

  // The system's own words for `reason`, as the last request refused for it
  // gave them; empty where the system has none.
  virtual std::string reason_text(OsError /*reason*/) { return {}; }
};

}  // namespace rt
