/*
 * Moves whole files between strings and the disk in binary mode, and turns a directory tree into a
 * map that tests can compare. make_files() and snapshot() are built on write_file() and
 * read_file().
 */
#include "support/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/fd.h"

namespace kit {

namespace fs = std::filesystem;

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& bytes) {
  std::error_code ignored;
  fs::create_directories(fs::path(path).parent_path(), ignored);
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  // Closing flushes the buffer, so checking the stream afterwards also catches a write that fails
  // only then, besides a failed open.
  out.close();
  if (!out) ADD_FAILURE() << "cannot write " << path;
  fs::permissions(path, fs::perms(0644), ignored);
}

void make_files(const std::string& root, const Tree& files) {
  for (const auto& [name, bytes] : files) write_file(root + "/" + name, bytes);
}

Tree snapshot(const std::string& root) {
  Tree tree;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = entry.path().lexically_relative(root).string();
    // Links are tested first because is_directory() follows them: a link to a directory would
    // otherwise be listed as a directory.
    if (entry.is_symlink())
      tree[name] = "link to " + fs::read_symlink(entry.path()).string();
    else if (entry.is_directory())
      tree[name] = "directory";
    else
      tree[name] = read_file(entry.path().string()).value_or("<unreadable>");
  }
  return tree;
}

void write_all(int fd, std::string_view bytes) {
  platform::write_all(fd, bytes.data(), bytes.size());
}

}  // namespace kit
