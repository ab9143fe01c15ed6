// File names: the canonical form of a file name, and the host file that a
// canonical name stands for.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "rt/devices.h"
#include "rt/error_codes.h"
#include "rt/filesystem.h"
#include "rt/text.h"

namespace rt {

// The canonical name: drive, colon, backslash, the path parts in upper case cut
// to 8.3. Raises 64 for a name that breaks the rules, 68 for an unusable drive.
std::string canonical_name(Text name, Errors& errors, FileSystem& fs);

// One typed part after the 8.3 cut: canonical, in the writer's case, and as
// the writer typed it.
struct NamePart {
  std::string canonical;
  std::string cased;
  std::string raw;
  bool split_character = false;  // the cut fell inside a UTF-8 character of `raw`
};

// A typed name taken apart once: its canonical text, the error, if any, and
// whether it came from a part rule (a refused character or dot) rather than
// the limits of the whole name; and for the host lookup, the host directory it
// starts from and the typed parts left after "." and "..". A 64 says which
// rule was broken, and by which character where one is to blame.
struct CanonicalForm {
  std::string name;
  ErrorCode error = 0;
  bool part_rule = false;
  std::string start;
  std::vector<NamePart> parts;
  NameRule rule = NameRule::none;
  char character = 0;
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

// Finds the host file of a name in canonical form without an error. The parts
// as typed decide between several matching entries and give the spelling of a
// file that does not exist yet. Gives nothing when a directory on the way is
// missing (`error` says why).
std::optional<HostFile> find_host_file(const CanonicalForm& name, FileSystem& fs, OsError& error);

}  // namespace rt
