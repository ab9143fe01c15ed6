// An in-memory file system with faults to inject, for the tests of names and
// text files.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "rt/filesystem.h"

namespace rt::testing {

// `path` as the kernel would see it from `cwd`: relative paths begin there, and
// "." and ".." parts are resolved.
inline std::string absolute_path(const std::string& cwd, const std::string& path) {
  // An empty `path` gives `cwd` itself, because the slash added here leaves only an empty part
  // behind.
  const std::string whole = !path.empty() && path[0] == '/' ? path : cwd + "/" + path;
  std::vector<std::string> parts;
  std::string part;
  // The added slash ends the last part, so the loop stores it like the others. From "/work",
  // "sub/../data.txt" pushes "work" and "sub", drops "sub" at "..", and gives "/work/data.txt".
  for (char c : whole + "/") {
    if (c != '/') {
      part += c;
      continue;
    }
    if (part == "..") {
      // A ".." at the root stays at the root.
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    part.clear();
  }
  std::string result;
  for (const auto& p : parts) result += "/" + p;
  return result.empty() ? "/" : result;
}

// Where the fakes keep the devices: the Linux places, so that tests read plainly.
inline std::string device_path_of(HostDevice device) {
  // The enumerator's value is the index, so the order here must follow that of HostDevice.
  static const char* const kPaths[] = {"/dev/null",  "/dev/tty",   "/dev/ttyS0",
                                       "/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS3",
                                       "/dev/lp0",   "/dev/lp1",   "/dev/lp2"};
  return kPaths[static_cast<int>(device)];
}

// Files and directories are kept under absolute paths, and each call taking a relative name
// resolves it with absolute_path first. An open handle holds a path and a position, not the
// content, so a test that changes `files` meanwhile changes what the handle reads.
class MemoryFileSystem final : public FileSystem {
 public:
  MemoryFileSystem() { directories.insert("/"); }

  // Enters every directory on the way: "/work/sub" adds "/work" and then "/work/sub". The count
  // starts at 1 to pass over the leading slash, so `path` has to be absolute.
  void add_dir(const std::string& path) {
    std::string partial;
    for (std::size_t i = 1; i <= path.size(); ++i) {
      if (i == path.size() || path[i] == '/') directories.insert(path.substr(0, i));
    }
  }
  void add_file(const std::string& path, const std::string& content = "") {
    add_dir(path.substr(0, path.rfind('/')));
    files[path] = content;
  }

  std::string drive_root() override { return "/"; }
  std::string device_path(HostDevice device) override { return device_path_of(device); }
  std::optional<std::string> current_directory() override { return cwd; }

  std::optional<std::vector<DirEntry>> list(const std::string& relative, OsError& error) override {
    const std::string directory = absolute_path(here(), relative);
    // The faults come before the lookup: a directory in `unreadable` reports access denied even if
    // it was never added.
    if (refuse_list) {
      error = *refuse_list;
      return std::nullopt;
    }
    if (unreadable.count(directory)) {
      error = OsError::access_denied;
      return std::nullopt;
    }
    if (!directories.count(directory)) {
      error = OsError::path_not_found;
      return std::nullopt;
    }
    // The root already ends in a slash; adding another would give "//", which no stored path
    // begins with.
    const std::string prefix = directory == "/" ? "/" : directory + "/";
    std::vector<DirEntry> entries;
    // The name of a direct child, or nothing. Under "/work/", "/work/a" gives "a", while
    // "/work/sub/a" leaves "sub/a" and is passed over.
    auto child = [&](const std::string& path) -> std::optional<std::string> {
      if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0)
        return std::nullopt;
      const std::string rest = path.substr(prefix.size());
      if (rest.find('/') != std::string::npos) return std::nullopt;
      return rest;
    };
    for (const auto& dir : directories)
      if (auto name = child(dir)) entries.push_back({*name, true});
    for (const auto& [path, content] : files)
      if (auto name = child(path)) entries.push_back({*name, false});
    return entries;
  }

  // Does not look at `unreadable`, so a name inside a directory that refuses its listing can still
  // be found. Case counts, as the lookup is by exact path.
  std::optional<DirEntry> probe(const std::string& relative) override {
    const std::string path = absolute_path(here(), relative);
    if (directories.count(path)) return DirEntry{path.substr(path.rfind('/') + 1), true};
    if (files.count(path)) return DirEntry{path.substr(path.rfind('/') + 1), false};
    return std::nullopt;
  }

  int open(const std::string& relative, Mode mode, OsError& error) override {
    const std::string path = absolute_path(here(), relative);
    // Runs before the lookups below, so a file or link that it makes is what this call opens.
    if (before_open) before_open(path);
    if (refuse_open) {
      error = *refuse_open;
      return -1;
    }
    if (directories.count(path)) {
      error = OsError::access_denied;
      return -1;
    }
    if (!files.count(path)) {
      error = OsError::not_found;
      return -1;
    }
    if (mode == Mode::write && read_only.count(path)) {
      error = OsError::access_denied;
      return -1;
    }
    return add_handle(path);
  }

  // A file that exists keeps its content and is not noted in `created`; cutting it is left to
  // truncate.
  int create(const std::string& relative, OsError& error) override {
    const std::string path = absolute_path(here(), relative);
    if (before_open) before_open(path);
    if (refuse_create) {
      error = *refuse_create;
      return -1;
    }
    if (!files.count(path)) {
      files[path] = "";
      created.push_back(path);
    }
    return add_handle(path);
  }

  long read(int handle, std::uint8_t* buffer, std::size_t count, OsError& error) override {
    // Counted before the fault, so failed reads and the empty read at the end count too.
    ++reads;
    if (fail_reads) {
      error = OsError::io;
      return -1;
    }
    Open& h = handles.at(handle);
    const std::string& content = files[h.path];
    // With 10 bytes of content, position 8 and a count of 4, n is 2; at position 10 it is 0, which
    // is returned without an error.
    const std::size_t n = std::min(count, content.size() - std::min(h.position, content.size()));
    content.copy(reinterpret_cast<char*>(buffer), n, h.position);
    h.position += n;
    return static_cast<long>(n);
  }

  long write(int handle, const std::uint8_t* bytes, std::size_t count, OsError& error) override {
    ++writes;
    Open& h = handles.at(handle);
    std::string& content = files[h.path];
    std::size_t n = count;
    // Calls are numbered across all handles. A failing call uses up its number but stores nothing
    // and leaves no entry in `write_sizes`.
    if (auto failure = write_failures.find(writes); failure != write_failures.end()) {
      error = failure->second;
      return -1;
    }
    if (takes_at_most) n = std::min(n, *takes_at_most);
    write_sizes.push_back(n);
    // The write that meets the limit succeeds in part, and only the next one fails: with 700 left,
    // a call for 1000 bytes stores 700 and the one after it reports no space.
    if (space_left) {
      if (*space_left == 0) {
        error = OsError::no_space;
        return -1;
      }
      n = std::min(n, *space_left);
      *space_left -= n;
    }
    // Bytes are replaced in place and the content grows only past its end, so an older, longer
    // file keeps its tail unless it is truncated.
    if (content.size() < h.position + n) content.resize(h.position + n);
    content.replace(h.position, n, reinterpret_cast<const char*>(bytes), n);
    h.position += n;
    return static_cast<long>(n);
  }

  // Cuts at the handle's position, so a file is emptied only while nothing has been read or
  // written through that handle. Refused calls are counted as well.
  bool truncate(int handle, OsError& error) override {
    ++truncates;
    if (fail_truncate) {
      error = *fail_truncate;
      return false;
    }
    Open& h = handles.at(handle);
    files[h.path].resize(h.position);
    return true;
  }

  bool close(int handle, OsError&) override {
    // From here on, using the number in a call that looks it up with at() throws
    // std::out_of_range.
    handles.erase(handle);
    return true;
  }

  HandleKind kind(int handle) override {
    const auto other = other_kinds.find(handles.at(handle).path);
    return other == other_kinds.end() ? HandleKind::regular : other->second;
  }
  std::optional<FileId> identity(int handle) override { return id_of(handles.at(handle).path); }
  // Answers without opening, so neither `before_open` nor the counters are touched. Directories
  // have no identity here.
  std::optional<FileId> identity_of(const std::string& relative) override {
    const std::string path = absolute_path(here(), relative);
    if (!files.count(path)) return std::nullopt;
    return id_of(path);
  }
  bool set_raw(int) override { return true; }
  bool internal(int handle) override { return internal_paths.count(handles.at(handle).path) > 0; }
  std::optional<FileId> standard_output() override {
    if (!standard_output_path) return std::nullopt;
    return id_of(*standard_output_path);
  }
  bool set_serial(int, const SerialSettings&) override { return takes_serial_settings; }

  // Two paths that are one file, as a link makes them.
  void link(const std::string& alias, const std::string& target) {
    // The empty entry lets open, probe and list find the alias; it also replaces any content the
    // alias had as a file. Bytes go to and from the target's entry.
    add_file(alias, "");
    aliases[alias] = target;
  }

  std::optional<std::string> cwd = "/work";  // nothing: the host refuses it
  std::map<std::string, std::string> files;
  std::set<std::string> directories;
  std::set<std::string> read_only;
  std::set<std::string> unreadable;  // listing refused, passing through allowed
  std::map<std::string, std::string> aliases;
  std::vector<std::string> created;
  std::optional<std::size_t> space_left;
  std::optional<OsError> refuse_create;
  std::optional<OsError> fail_truncate;
  // Paths that lead to the system's own descriptors, and the file standard
  // output is (none: a terminal).
  std::set<std::string> internal_paths;
  std::optional<std::string> standard_output_path;
  std::optional<OsError> refuse_open;
  std::optional<OsError> refuse_list;  // every directory's listing
  // Runs as a file is opened or created: another process at work meanwhile.
  std::function<void(const std::string& path)> before_open;
  // Paths that are devices or pipes, and how such a thing takes a write: at
  // most so many bytes a call, and the calls (counted from 1) that fail.
  std::map<std::string, HandleKind> other_kinds;
  // Zero makes a write succeed with nothing taken, unlike `space_left` at zero, which is an error.
  std::optional<std::size_t> takes_at_most;
  std::map<int, OsError> write_failures;
  std::vector<std::size_t> write_sizes;  // what each write call took
  bool fail_reads = false;
  bool takes_serial_settings = false;  // a port that takes none is absent or refuses them
  int reads = 0;
  int writes = 0;
  int truncates = 0;
  std::size_t open_count() const { return handles.size(); }

 private:
  std::string here() const { return cwd.value_or("/"); }
  struct Open {
    std::string path;
    std::size_t position = 0;
  };
  int add_handle(const std::string& path) {
    // The link is resolved once, at opening, and for one step only: a target that is itself an
    // alias is not followed further.
    const std::string& real = aliases.count(path) ? aliases.at(path) : path;
    handles[next_handle] = Open{real, 0};
    return next_handle++;
  }
  FileId id_of(const std::string& path) {
    const std::string& real = aliases.count(path) ? aliases.at(path) : path;
    // The first value is the same for every file, so the hash of the resolved path tells files
    // apart, and an alias gets its target's identity.
    return FileId{1, std::hash<std::string>{}(real)};
  }
  std::map<int, Open> handles;
  // Only grows, so a closed handle's number is not given out again.
  int next_handle = 3;
};

}  // namespace rt::testing
