#include "rt/names.h"

#include <array>
#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

namespace rt {
namespace {

constexpr std::size_t kLongestName = 129;
constexpr std::size_t kNameChars = 8;
constexpr std::size_t kExtensionChars = 3;
// The only drive, which is also the current drive; the file system says which
// host directory is its root.
constexpr char kDrive = 'C';

bool is_separator(char c) {
  return c == '\\' || c == '/';
}

bool is_forbidden(char c) {
  return static_cast<unsigned char>(c) < 0x20 ||
         std::string_view("\"+,:;<=>[]|").find(c) != std::string_view::npos;
}

// Whether the byte at `at` continues a UTF-8 character that begins before it.
bool inside_character(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const auto continues = [&](std::size_t i) { return (byte(i) & 0xC0) == 0x80; };
  if (!continues(at)) return false;
  for (std::size_t back = 1; back <= 3 && back <= at; ++back) {
    const std::size_t lead = at - back;
    if (continues(lead)) continue;
    const unsigned char b = byte(lead);
    const std::size_t length = b >= 0xC2 && b <= 0xDF   ? 2
                               : b >= 0xE0 && b <= 0xEF ? 3
                               : b >= 0xF0 && b <= 0xF4 ? 4
                                                        : 0;
    return lead + length > at;
  }
  return false;
}

bool same_but_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (upper_case(a[i]) != upper_case(b[i])) return false;
  }
  return true;
}

// Whether the rules judge what is typed, or the parts are only recorded as
// typed (for a name reached by its exact host spelling).
enum class Reading { judge, record };

// One part of a path, cut to 8.3 form one character at a time. It keeps the
// canonical (upper-case) form, the same form in the writer's letter case, and
// every character as it was written, which the host lookup needs.
class Part {
 public:
  enum class Kind { empty, dot, dot_dot, name };

  // Takes a character that is no separator; gives the rule it breaks, if any.
  NameRule take(char c, Reading reading) {
    if (reading == Reading::record) {
      record(c);
      return NameRule::none;
    }
    if (is_forbidden(c)) return NameRule::forbidden_character;
    raw_ += c;
    if (c == '.') {
      switch (kind_) {
        case Kind::empty:
          kind_ = Kind::dot;
          break;
        case Kind::dot:
          kind_ = Kind::dot_dot;
          break;
        case Kind::dot_dot:
          return NameRule::dot_part;
        case Kind::name:
          // After a 9th character the dot is a second one, but the writer meant a first.
          if (in_extension_) return long_name_ ? NameRule::long_before_dot : NameRule::second_dot;
          in_extension_ = true;
          break;
      }
      append('.');
      return NameRule::none;
    }
    if (kind_ == Kind::dot || kind_ == Kind::dot_dot) return NameRule::dot_part;
    kind_ = Kind::name;
    // A wildcard counts even where the 8.3 cut drops it: the writer asked for one.
    if (c == '*' || c == '?') wildcard_ = true;
    if (!in_extension_) {
      if (name_length_ < kNameChars) {
        ++name_length_;
        append(c);
        return NameRule::none;
      }
      // The 9th character of a name begins its extension.
      in_extension_ = true;
      long_name_ = true;
      split_ |= inside_character(raw_, raw_.size() - 1);
      append('.');
    }
    if (extension_length_ < kExtensionChars) {
      ++extension_length_;
      append(c);
    } else if (!dropping_) {
      // Only the first byte dropped can leave a character cut in two.
      dropping_ = true;
      split_ |= inside_character(raw_, raw_.size() - 1);
    }
    return NameRule::none;
  }

  // Kept as typed, uncut; only "." and ".." mean anything.
  void record(char c) {
    raw_ += c;
    append(c);
    if (c == '*' || c == '?') wildcard_ = true;
    kind_ = raw_ == "." ? Kind::dot : raw_ == ".." ? Kind::dot_dot : Kind::name;
  }

  // A part of the working directory, as the host spells it: never judged.
  static Part host(std::string_view text) {
    Part part;
    part.kind_ = Kind::name;
    part.raw_ = part.cased_ = std::string(text);
    part.canonical_ = upper_case(text);
    return part;
  }

  Kind kind() const { return kind_; }
  bool wildcard() const { return wildcard_; }
  // The 8.3 cut fell inside a UTF-8 character of the part as typed.
  bool split_character() const { return split_; }
  const std::string& canonical() const { return canonical_; }
  const std::string& cased() const { return cased_; }
  const std::string& raw() const { return raw_; }

 private:
  // One character into the canonical form and into the form as typed.
  void append(char c) {
    canonical_ += upper_case(c);
    cased_ += c;
  }

  Kind kind_ = Kind::empty;
  bool in_extension_ = false;
  bool long_name_ = false;  // the extension began at a 9th character, not at a dot
  bool wildcard_ = false;
  bool dropping_ = false;  // the extension is full
  bool split_ = false;
  std::size_t name_length_ = 0;
  std::size_t extension_length_ = 0;
  std::string canonical_;
  std::string cased_;
  std::string raw_;
};

// A name taken apart into its drive and its parts, each part led by the
// separator before it. The last part is the one that ends the name.
class PathBuilder {
 public:
  // Parts of the working directory neither count toward the length limit nor
  // pass the rules; only the root separator before them counts.
  struct Segment {
    char separator;
    Part part;
    bool host_separator = false;
    bool host_part = false;
  };

  PathBuilder(char drive, Reading reading) : drive_(drive), reading_(reading) {}

  // The working directory's parts, as the host spells them, with a part open
  // after them.
  void enter(const std::vector<std::string>& directory) {
    segments_.push_back({'\\', Part{}});
    ++length_;  // the root separator
    for (const std::string& name : directory) {
      const Part part = Part::host(name);
      if (segments_.back().part.kind() == Part::Kind::empty) {
        segments_.back().part = part;
      } else {
        segments_.push_back({'\\', part, true});
      }
      segments_.back().host_part = true;
      ++host_depth_;
    }
    if (segments_.back().part.kind() != Part::Kind::empty)
      segments_.push_back({'\\', Part{}, true});
  }

  // Appends and judges one character; gives the error it causes, or 0, and
  // in `rule` the rule broken. `part_rule` tells a refused character or dot
  // from the other errors.
  ErrorCode feed(char c, bool& part_rule, NameRule& rule) {
    if (!is_separator(c)) {
      // The first character always follows the root separator, so a part is open.
      const std::size_t before = segments_.back().part.canonical().size();
      rule = segments_.back().part.take(c, reading_);
      if (rule != NameRule::none) {
        part_rule = true;
        return kBadFileName;
      }
      return grow(segments_.back().part.canonical().size() - before, rule);
    }
    // A "." or ".." part goes away together with the separator that ends it.
    if (!segments_.empty() && is_dots(segments_.back().part)) return resolve_dots(rule);
    segments_.push_back({c, Part{}});
    return grow(1, rule);
  }

  // The end of the name: a last "." or ".." part is resolved, and the last part
  // may hold no wildcard.
  ErrorCode finish(NameRule& rule) {
    if (is_dots(segments_.back().part)) {
      if (const ErrorCode code = resolve_dots(rule)) return code;
    }
    if (segments_.back().part.wildcard() && reading_ == Reading::judge) {
      rule = NameRule::wildcard;
      return kBadFileName;
    }
    return 0;
  }

  std::string canonical() const {
    std::string text{drive_, ':'};
    for (const auto& segment : segments_) {
      text += segment.separator;
      text += segment.part.canonical();
    }
    return text;
  }

  const std::vector<Segment>& segments() const { return segments_; }

  // How many parts of the working directory ".." has taken away.
  std::size_t climbs() const {
    std::size_t left = 0;
    for (const auto& segment : segments_) left += segment.host_part ? 1 : 0;
    return host_depth_ - left;
  }

 private:
  // What a segment adds to the name's length; the working directory's parts add nothing.
  static std::size_t counted(const Segment& segment) {
    return (segment.host_separator ? 0 : 1) +
           (segment.host_part ? 0 : segment.part.canonical().size());
  }
  // The name is `count` characters longer: past the longest name, error 64 when judging.
  ErrorCode grow(std::size_t count, NameRule& rule) {
    length_ += count;
    if (length_ <= kLongestName || reading_ != Reading::judge) return 0;
    rule = NameRule::too_long;
    return kBadFileName;
  }

  static bool is_dots(const Part& part) {
    return part.kind() == Part::Kind::dot || part.kind() == Part::Kind::dot_dot;
  }

  // A "." part goes; ".." takes the part before it with it, and is refused above the root.
  ErrorCode resolve_dots(NameRule& rule) {
    Part& last = segments_.back().part;
    if (last.kind() == Part::Kind::dot) {
      length_ -= last.canonical().size();
      last = Part{};
      return 0;
    }
    // ".." takes the part before it and the separators between them with it.
    length_ -= counted(segments_.back());
    segments_.pop_back();
    while (!segments_.empty() && segments_.back().part.kind() == Part::Kind::empty) {
      length_ -= counted(segments_.back());
      segments_.pop_back();
    }
    if (segments_.empty()) {
      rule = NameRule::above_root;
      return kBadFileName;
    }
    Segment& parent = segments_.back();
    if (!parent.host_part) length_ -= parent.part.canonical().size();
    parent.part = Part{};
    parent.host_part = false;
    return 0;
  }

  char drive_;
  Reading reading_;
  std::size_t length_ = 2;  // the drive and its colon
  std::size_t host_depth_ = 0;
  std::vector<Segment> segments_;
};

// The parts of the working directory below drive C's root, as the host spells
// them; nothing when the host refuses it or it lies outside the drive.
std::optional<std::vector<std::string>> working_directory_parts(FileSystem& fs) {
  const std::string root = fs.drive_root();
  const std::optional<std::string> cwd = fs.current_directory();
  if (!cwd || root.empty() || cwd->compare(0, root.size(), root) != 0) return std::nullopt;
  std::vector<std::string> parts;
  std::size_t start = root.size();
  while (start < cwd->size()) {
    std::size_t end = cwd->find('/', start);
    if (end == std::string::npos) end = cwd->size();
    if (end > start) parts.push_back(cwd->substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

struct Parsed {
  ErrorCode error = 0;
  bool part_rule = false;
  bool relative = false;
  PathBuilder path;
  NameRule rule = NameRule::none;
  char character = 0;  // the character that broke the rule
};

// The one reader of the name grammar: drive, directory, parts.
Parsed parse(Text name, FileSystem& fs, Reading reading) {
  char drive = kDrive;
  Text rest = name;
  if (name.size() >= 2 && name[1] == ':') {
    drive = upper_case(name[0]);
    rest = name.substr(2);
  }
  Parsed parsed{0, false, false, PathBuilder{drive, reading}};
  auto feed = [&](char c) {
    if (parsed.error != 0) return;
    parsed.error = parsed.path.feed(c, parsed.part_rule, parsed.rule);
    if (parsed.error != 0) parsed.character = c;
  };
  const bool absolute = !rest.empty() && is_separator(rest.front());
  if (!absolute) {
    if (drive != kDrive) {
      parsed.error = kDeviceUnavailable;
      return parsed;
    }
    const std::optional<std::vector<std::string>> cwd = working_directory_parts(fs);
    if (!cwd) {
      parsed.error = kDeviceUnavailable;
      return parsed;
    }
    // The working directory is a fact of the host, not something typed.
    parsed.path.enter(*cwd);
    parsed.relative = true;
  }
  for (char c : rest) feed(c);
  if (parsed.error == 0) parsed.error = parsed.path.finish(parsed.rule);
  // Only drive C exists; the name rules are judged first for a name that did
  // not need the drive's current directory.
  if (parsed.error == 0 && drive != kDrive) parsed.error = kDeviceUnavailable;
  return parsed;
}

std::string join(const std::string& directory, std::string_view name) {
  std::string path = directory;
  if (path.back() != '/') path += '/';
  path += name;
  return path;
}

// Where the walk begins: the working directory itself, through the handle
// that the process holds on it ("."), or a directory that ".." climbs to.
std::string start_directory(std::size_t climbs) {
  std::string directory = ".";
  for (std::size_t i = 0; i < climbs; ++i) directory = join(directory, "..");
  return directory;
}

// Where the lookup of a parsed name starts, and its typed parts.
std::string start_of(const Parsed& parsed, FileSystem& fs) {
  return parsed.relative ? start_directory(parsed.path.climbs()) : fs.drive_root();
}

std::vector<NamePart> typed_parts(const Parsed& parsed) {
  std::vector<NamePart> parts;
  for (const auto& segment : parsed.path.segments()) {
    if (segment.host_part) continue;
    const Part& part = segment.part;
    parts.push_back({part.canonical(), part.cased(), part.raw(), part.split_character()});
  }
  return parts;
}

void keep_least(const DirEntry*& kept, const DirEntry& entry) {
  if (!kept || entry.name < kept->name) kept = &entry;
}

// The entry that stands for `part`: the one spelled as typed, else the first
// in byte order that differs only in case. A part that the 8.3 cut shortened
// may also stand for the entry spelled as its cut form, the file this program
// creates for it. No entry is taken because its own name cuts to the part:
// out.txt~ or out.txt-old is not out.txt.
const DirEntry* choose(const std::vector<DirEntry>& entries, const NamePart& part,
                       bool directories_only) {
  const bool cut = part.cased != part.raw;
  const DirEntry* folded = nullptr;
  const DirEntry* short_form = nullptr;
  const DirEntry* short_folded = nullptr;
  for (const auto& entry : entries) {
    if (directories_only && !entry.directory) continue;
    if (entry.name == part.raw) return &entry;
    if (same_but_case(entry.name, part.raw)) {
      keep_least(folded, entry);
    } else if (cut) {
      if (entry.name == part.cased)
        short_form = &entry;
      else if (same_but_case(entry.name, part.canonical))
        keep_least(short_folded, entry);
    }
  }
  if (folded) return folded;
  return short_form ? short_form : short_folded;
}

// The entry named `name`, or equal to it but for case, in `directory`.
std::optional<DirEntry> exact_entry(const std::string& directory, const std::string& name,
                                    FileSystem& fs) {
  OsError reason = OsError::none;
  const std::optional<std::vector<DirEntry>> entries = fs.list(directory, reason);
  if (!entries) {
    if (reason == OsError::access_denied) return fs.probe(join(directory, name));
    return std::nullopt;
  }
  const DirEntry* folded = nullptr;
  for (const auto& entry : *entries) {
    if (entry.name == name) return entry;
    if (same_but_case(entry.name, name)) keep_least(folded, entry);
  }
  if (folded) return *folded;
  return std::nullopt;
}

}  // namespace

CanonicalForm canonical_form(Text name, FileSystem& fs) {
  const Parsed parsed = parse(name, fs, Reading::judge);
  CanonicalForm form{parsed.path.canonical(), parsed.error, parsed.part_rule, {}, {}, parsed.rule,
                     parsed.character};
  if (form.error == 0) {
    form.start = start_of(parsed, fs);
    form.parts = typed_parts(parsed);
  }
  return form;
}

std::string canonical_name(Text name, Errors& errors, FileSystem& fs) {
  const CanonicalForm form = canonical_form(name, fs);
  if (form.error != 0) errors.raise(form.error);
  return form.name;
}

std::optional<ExactFile> find_exact_file(Text typed, FileSystem& fs) {
  // A wildcard is never taken literally, wherever it stands.
  if (typed.find_first_of("*?") != Text::npos) return std::nullopt;
  const Parsed parsed = parse(typed, fs, Reading::record);
  if (parsed.error != 0) return std::nullopt;
  const std::vector<PathBuilder::Segment>& segments = parsed.path.segments();
  // A name that ends in a separator, ".", or "..", stands for no file.
  if (segments.back().part.kind() == Part::Kind::empty) return std::nullopt;

  std::string directory = start_of(parsed, fs);
  std::string canonical{kDrive, ':'};
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const Part& part = segments[i].part;
    if (segments[i].host_part) {
      canonical.append(1, '\\').append(part.canonical());
      continue;
    }
    if (part.kind() == Part::Kind::empty) continue;
    const bool is_last = i + 1 == segments.size();
    const std::optional<DirEntry> entry = exact_entry(directory, part.raw(), fs);
    if (!entry || entry->directory != !is_last) return std::nullopt;
    directory = join(directory, entry->name);
    canonical.append(1, '\\').append(upper_case(entry->name));
  }
  return ExactFile{canonical, directory};
}

std::optional<HostFile> find_host_file(const CanonicalForm& name, FileSystem& fs, OsError& error) {
  if (name.error != 0 || name.parts.empty()) {
    error = OsError::not_found;  // no name to look for
    return std::nullopt;
  }
  const std::vector<NamePart>& parts = name.parts;
  std::string directory = name.start;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const NamePart& part = parts[i];
    const bool is_last = i + 1 == parts.size();
    if (part.canonical.empty()) {
      // A name that ends in a separator stands for the directory itself.
      if (is_last) return HostFile{directory, true, ReservedDevice::none};
      continue;
    }
    // The device names hold in every directory that exists, as they always did.
    if (is_last) {
      if (const ReservedDevice reserved = reserved_device(part.canonical);
          reserved != ReservedDevice::none) {
        const std::optional<HostDevice> device = reserved_host(reserved);
        return HostFile{device ? fs.device_path(*device) : std::string(), true, reserved};
      }
    }
    OsError reason = OsError::none;
    const std::optional<std::vector<DirEntry>> entries = fs.list(directory, reason);
    std::optional<DirEntry> probed;
    const DirEntry* entry = nullptr;
    if (entries) {
      entry = choose(*entries, part, !is_last);
    } else if (reason == OsError::access_denied) {
      // A directory that may be passed but not read: try the spellings themselves.
      for (const std::string* spelling : {&part.raw, &part.cased, &part.canonical}) {
        probed = fs.probe(join(directory, *spelling));
        if (probed && (is_last || probed->directory)) break;
        probed.reset();
      }
      if (probed) entry = &*probed;
    } else {
      error = reason == OsError::not_found || reason == OsError::none ? OsError::path_not_found
                                                                      : reason;
      return std::nullopt;
    }
    if (is_last) {
      if (entry) return HostFile{join(directory, entry->name), true, ReservedDevice::none};
      return HostFile{join(directory, part.cased), false, ReservedDevice::none};
    }
    if (!entry) {
      error = OsError::path_not_found;
      return std::nullopt;
    }
    directory = join(directory, entry->name);
  }
  return std::nullopt;  // not reached: the last part returns
}

}  // namespace rt
