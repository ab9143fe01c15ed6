// Temporary folders for tests.
#pragma once

#include <string>
#include <vector>

namespace kit {

// Where temporary things go: $TMPDIR, else /tmp.
std::string temp_root();

// A fresh empty directory, removed with everything in it when this goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::vector<std::string> entries() const;

 private:
  std::string path_;
};

}  // namespace kit
