// Reading and writing whole files, and what a directory holds.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kit {

// The bytes of a file; none when it cannot be read.
std::optional<std::string> read_file(const std::string& path);

// Creates the file (and the directories above it) with these bytes, readable
// by everyone; a failure is a test failure.
void write_file(const std::string& path, const std::string& bytes);

// Names below a directory with what they are: a file's bytes ("<unreadable>"
// when it cannot be read), a link's target, or "directory".
using Tree = std::map<std::string, std::string>;

// Creates every file of `files`, named relative to `root`.
void make_files(const std::string& root, const Tree& files);

// Every entry under `root`: shows at once what was created, what was left out
// and what was changed.
Tree snapshot(const std::string& root);

// Writes all bytes, waiting while a non-blocking descriptor is full; gives up
// when the other end is gone.
void write_all(int fd, std::string_view bytes);

}  // namespace kit
