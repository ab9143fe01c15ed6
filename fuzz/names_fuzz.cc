// Any name through the canonical form and the host lookup over a small memory
// file system: only the naming errors are raised, the canonical form has its
// shape, and a file found is one that is there.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "rt/error_codes.h"
#include "rt/memory_filesystem.h"
#include "rt/names.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& name, const std::string& canonical) {
  std::fprintf(stderr, "%s: name \"%s\", canonical \"%s\"\n", what, name.c_str(),
               canonical.c_str());
  std::abort();
}

// The working directory as it stands in a canonical name: taken as the host
// gives it, so neither judged by the part rules nor counted toward the limit.
constexpr const char* kCwdPrefix = "C:\\WORK\\SUB DIR\\";
constexpr const char* kCwdParentPrefix = "C:\\WORK\\";

// At most 129 characters of the drive, the root and what was typed; parts
// divided by backslashes or slashes, each of at most 8 characters with an
// extension of at most 3, in upper case, and no wildcard in the last part.
bool canonical_shape(const std::string& canonical) {
  if (canonical.size() < 3) return false;
  if (canonical[0] < 'A' || canonical[0] > 'Z' || canonical[1] != ':' ||
      (canonical[2] != '\\' && canonical[2] != '/'))
    return false;
  std::size_t start = 3;
  // A leading ".." leaves part of the working directory standing.
  for (const std::string cwd : {kCwdPrefix, kCwdParentPrefix}) {
    if (canonical.compare(0, cwd.size(), cwd) == 0) {
      start = cwd.size();
      break;
    }
  }
  if (canonical.size() - start + 3 > 129) return false;
  for (;;) {
    std::size_t end = canonical.find_first_of("\\/", start);
    const bool last = end == std::string::npos;
    if (last) end = canonical.size();
    const std::string part = canonical.substr(start, end - start);
    const std::size_t dot = part.find('.');
    const std::size_t base = dot == std::string::npos ? part.size() : dot;
    const std::size_t ext = dot == std::string::npos ? 0 : part.size() - dot - 1;
    if (base > 8 || ext > 3 || part == "." || part == "..") return false;
    for (char ch : part)
      if (ch >= 'a' && ch <= 'z') return false;
    if (last) return part.find_first_of("?*") == std::string::npos;
    start = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string name(reinterpret_cast<const char*>(data), size);
  rt::testing::MemoryFileSystem fs;
  fs.cwd = "/work/Sub Dir";
  fs.add_dir("/work/Sub Dir/deeper");
  fs.add_dir("/work/locked");
  fs.add_file("/work/input.txt", "x");
  fs.add_file("/work/Sub Dir/Read Me.Text", "x");
  fs.add_file("/work/Sub Dir/readme.txt", "x");
  fs.add_file("/work/Sub Dir/README.TXT", "x");
  fs.add_file("/work/Sub Dir/deeper/a.b.c", "x");
  fs.add_file("/top.dat", "x");

  rt::Errors errors;
  (void)rt::classify_device_name(name);
  std::string canonical;
  try {
    canonical = rt::canonical_name(name, errors, fs);
  } catch (const rt::Raised& raised) {
    if (raised.code != 64 && raised.code != 68) fail("an error other than 64 or 68", name, "");
    // A name that breaks a part rule may still stand for a file that is there.
    const rt::CanonicalForm form = rt::canonical_form(name, fs);
    if (form.error != raised.code) fail("the two canonical forms disagree", name, form.name);
    if (form.part_rule) {
      if (const std::optional<rt::ExactFile> exact = rt::find_exact_file(name, fs)) {
        const std::optional<rt::DirEntry> entry = fs.probe(exact->path);
        if (!entry || entry->directory) fail("an exact name that is no file", name, exact->path);
        if (name.find_first_of("*?") != std::string::npos)
          fail("a wildcard taken literally", name, exact->path);
      }
    }
    return 0;
  }
  if (!canonical_shape(canonical)) fail("not in canonical form", name, canonical);

  rt::OsError error = rt::OsError::none;
  const std::optional<rt::HostFile> host = rt::find_host_file(canonical, name, fs, error);
  if (!host) {
    if (error == rt::OsError::none) fail("no host file and no reason", name, canonical);
    return 0;
  }
  if (host->reserved == rt::ReservedDevice::none) {
    // Relative names are looked up from the working directory itself.
    if (host->path.empty() ||
        (host->path[0] != '/' && host->path != "." && host->path.rfind("./", 0) != 0))
      fail("neither an absolute nor a working-directory path", name, canonical);
    if (host->exists != fs.probe(host->path).has_value())
      fail("found a file that is not there, or missed one that is", name, canonical);
    if (!host->exists &&
        !fs.probe(host->path.substr(0, std::max<std::size_t>(1, host->path.rfind('/')))))
      fail("a file to create in a directory that is not there", name, canonical);
  }
  return 0;
}
