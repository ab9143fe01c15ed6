// Any name through the canonical form and the host lookup over a small memory
// file system: only the naming errors are raised, the canonical form has its
// shape, a file found is one that is there and never a look-alike, and a
// device is reached only by a bare word.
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

// Entries whose own names cut to a shorter typed name; only a name that spells
// them out (in any case) may reach them.
constexpr const char* kLookAlikes[] = {"readme.txt~", "Read Me.Text", "notes.txt-old",
                                       "archive.d-2019"};

std::string upper(const std::string& text) {
  std::string out = text;
  for (char& ch : out)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
  return out;
}

void check_no_look_alike(const std::string& name, const std::string& path) {
  const std::string typed = upper(name);
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(start, end - start);
    for (const char* look_alike : kLookAlikes) {
      if (part == look_alike && typed.find(upper(look_alike)) == std::string::npos)
        fail("a look-alike taken for the typed name", name, path);
    }
    start = end + 1;
  }
}

bool is_reserved_word(const std::string& part) {
  for (const char* word :
       {"NUL", "CON", "AUX", "COM1", "COM2", "COM3", "COM4", "PRN", "LPT1", "LPT2", "LPT3"})
    if (part == word) return true;
  return false;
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
  fs.add_file("/work/Sub Dir/readme.txt~", "x");
  fs.add_file("/work/Sub Dir/notes.txt-old", "x");
  fs.add_file("/work/Sub Dir/archive.d-2019/in.txt", "x");
  fs.add_file("/work/Sub Dir/aux.txt", "x");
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
        check_no_look_alike(name, exact->path);
        if (name.find_first_of("*?") != std::string::npos)
          fail("a wildcard taken literally", name, exact->path);
      }
    }
    return 0;
  }
  if (!canonical_shape(canonical)) fail("not in canonical form", name, canonical);

  rt::OsError error = rt::OsError::none;
  const rt::CanonicalForm form = rt::canonical_form(name, fs);
  if (form.name != canonical || form.error != 0)
    fail("the two canonical forms disagree", name, form.name);
  const std::optional<rt::HostFile> host = rt::find_host_file(form, fs, error);
  if (!host) {
    if (error == rt::OsError::none) fail("no host file and no reason", name, canonical);
    return 0;
  }
  const std::size_t last_separator = canonical.find_last_of("\\/");
  const std::string last_part = canonical.substr(last_separator + 1);
  if ((host->reserved != rt::ReservedDevice::none) != is_reserved_word(last_part))
    fail("a device for anything but a bare reserved word, or the other way", name, canonical);
  if (host->reserved == rt::ReservedDevice::none) {
    check_no_look_alike(name, host->path);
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
