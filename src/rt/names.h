// File names: the canonical form of a file name, and the host file that a
// canonical name stands for.
#pragma once

#include <optional>
#include <string>

#include "rt/devices.h"
#include "rt/error_codes.h"
#include "rt/filesystem.h"
#include "rt/text.h"

namespace rt {

// The canonical name: drive, colon, backslash, the path parts in upper case cut
// to 8.3. Raises 64 for a name that breaks the rules, 68 for an unusable drive.
std::string canonical_name(Text name, Errors& errors, FileSystem& fs);

// The same without raising: the error, if any, and whether it came from a part
// rule (a refused character or dot) rather than the limits of the whole name.
struct CanonicalForm {
  std::string name;
  ErrorCode error = 0;
  bool part_rule = false;
};
CanonicalForm canonical_form(Text name, FileSystem& fs);

// A name that breaks a part rule still stands for an existing file spelled
// exactly so (each part as typed, or equal but for case), wildcards aside.
struct ExactFile {
  std::string canonical;  // the host spelling in upper case, for telling files apart
  std::string path;
};
std::optional<ExactFile> find_exact_file(Text typed, FileSystem& fs);

struct HostFile {
  std::string path;  // host path of the file, of the file to create, or of the device
  bool exists = false;
  ReservedDevice reserved = ReservedDevice::none;
  bool may_create = true;  // false for a file reached only by its exact name
};

// Finds the host file of a canonical name. `typed` is the name as the user
// wrote it, which decides between several matching entries and the spelling of
// a file that does not exist yet. Gives nothing when a directory on the way is
// missing (`error` says why).
std::optional<HostFile> find_host_file(const std::string& canonical, Text typed, FileSystem& fs,
                                       OsError& error);

}  // namespace rt
