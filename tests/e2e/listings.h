// Listings and their extracts as the file tests write and expect them, and a
// run of the program in a folder, with or without root's rights.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "e2e/expected.h"
#include "e2e/pty_harness.h"
#include "support/temp_dir.h"

namespace e2e {

inline constexpr std::size_t kKeyWidth = 31;
inline constexpr std::size_t kShownName = 62;     // places for a name in the box
inline constexpr std::size_t kCommandTail = 126;  // the longest command line taken

// One entry of a listing: its key, and its text either on the key line from
// column 32 on or on the line after it.
struct Entry {
  std::string key;
  std::string text;
  bool text_on_key_line = true;
};

inline std::string padded_key(const std::string& key) {
  return key + std::string(kKeyWidth - key.size(), ' ');
}

// Each entry is followed by a "%" line that no key is waiting for, so the
// extract is never a plain copy of the input.
inline std::string listing(const std::vector<Entry>& entries) {
  std::string bytes;
  for (const Entry& entry : entries) {
    if (entry.text_on_key_line)
      bytes += padded_key(entry.key) + entry.text + "\r\n";
    else
      bytes += entry.key + "\r\n" + std::string(kKeyWidth, ' ') + entry.text + "\r\n";
    bytes += "% end of " + entry.key + "\r\n";
  }
  return bytes;
}

// Each entry gives its key line's first 31 columns (the whole line when it is
// shorter) directly followed by its text.
inline std::string extract(const std::vector<Entry>& entries) {
  std::string bytes;
  for (const Entry& entry : entries)
    bytes += (entry.text_on_key_line ? padded_key(entry.key) : entry.key) + entry.text + "\r\n";
  return bytes;
}

inline const std::vector<Entry> kEntries = {
    {"ALPHA", "first text", true},
    {"beta-2", "second text, found on the next line", false},
    {"@", "third text", true},
};

// What stream mode has written once the named files' openings have begun: the
// box, its empty line, and each name in upper case at its place in the box.
inline std::string shown(const std::string& input, const std::string& output = "") {
  return banner_bytes() + upper(input).substr(0, kShownName) + upper(output).substr(0, kShownName);
}

inline StreamResult run_in(const TempDir& dir, const std::string& input, const std::string& output,
                           std::function<void()> in_child = {}) {
  StreamRun run;
  run.argv = {KORVANEL_BINARY, input, output};
  run.cwd = dir.path();
  run.in_child = std::move(in_child);
  return run_redirected(run);
}

// Root passes every permission check, so a run that must meet one gives root up.
inline void drop_root() {
  if (::geteuid() != 0) return;
  constexpr uid_t kNobody = 65534;
  if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
    ::_exit(126);
}

// Empty when a run through drop_root() can start the program in `dir` and is
// refused reading `denied`; otherwise the reason why not.
inline std::string why_permissions_cannot_apply(const std::string& dir, const std::string& denied) {
  std::vector<std::string> listed;  // the program lists every directory down to its own
  for (std::filesystem::path p = dir; !p.empty(); p = p.parent_path()) {
    listed.push_back(p.string());
    if (p == p.root_path()) break;
  }
  const pid_t pid = ::fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    drop_root();
    if (::access(KORVANEL_BINARY, X_OK) != 0) ::_exit(1);
    for (const std::string& d : listed)
      if (::access(d.c_str(), R_OK | X_OK) != 0) ::_exit(2);
    const int fd = ::open(denied.c_str(), O_RDONLY);
    ::_exit(fd < 0 && errno == EACCES ? 0 : 3);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status)) return "the permission probe did not end normally";
  switch (WEXITSTATUS(status)) {
    case 0:
      return "";
    case 126:
      return "root cannot switch to user 65534";
    case 1:
      return std::string(KORVANEL_BINARY) + " is not executable by an unprivileged user";
    case 2:
      return dir + " is not reachable by an unprivileged user";
    default:
      return "file permissions are not enforced for this user";
  }
}

// A name as typed: "{dir}" stands for `dir` written with backslashes.
inline std::string typed_name(std::string name, const std::string& dir) {
  if (const auto at = name.find("{dir}"); at != std::string::npos) {
    std::string backslashed = dir;
    std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
    name.replace(at, 5, backslashed);
  }
  return name;
}

}  // namespace e2e
