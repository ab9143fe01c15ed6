// File names and device names: which names open a device, the canonical form
// of a file name, and the host file that a canonical name stands for.
#pragma once

#include <optional>
#include <string>

#include "rt/errors.h"
#include "rt/filesystem.h"
#include "rt/screen.h"

namespace rt {

// Names of the form WORD:options, for the nine device words.
enum class DeviceWord { kybd, scrn, cons, com1, com2, lpt1, lpt2, lpt3, pipe };

struct DeviceName {
  DeviceWord word;
  std::string options;  // everything after the colon
};

std::optional<DeviceName> classify_device_name(Text name);

// The canonical name: drive, colon, backslash, the path parts in upper case cut
// to 8.3. Raises 64 for a name that breaks the rules, 68 for an unusable drive.
std::string canonical_name(Text name, Errors& errors, FileSystem& fs);

// The device names that the system resolves in any directory, with any extension.
enum class ReservedDevice { none, nul, con, aux, com1, com2, com3, com4, prn, lpt1, lpt2, lpt3 };

struct HostFile {
  std::string path;  // host path of the file, or of the file to create
  bool exists = false;
  ReservedDevice reserved = ReservedDevice::none;
};

// Finds the host file of a canonical name. `typed` is the name as the user
// wrote it, which decides between several matching entries and the spelling of
// a file that does not exist yet. Gives nothing when a directory on the way is
// missing (`error` says why).
std::optional<HostFile> find_host_file(const std::string& canonical, Text typed, FileSystem& fs,
                                       OsError& error);

}  // namespace rt
