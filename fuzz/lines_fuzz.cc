// Reading lines and writing them back over the memory file system: the lines
// must be those of a plain reader of the line rules, and the written file the
// lines with CR LF after each.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "rt/fakes.h"
#include "rt/files.h"
#include "rt/memory_filesystem.h"

namespace {

constexpr std::size_t kLineLimit = 32767;

struct Plain {
  std::vector<std::string> lines;
  bool too_long = false;  // the line after the last one reaches the limit
};

// The line rules, byte by byte, with nothing clever.
Plain plain_lines(const std::string& file) {
  const std::string data = file.substr(0, file.find('\x1A'));
  Plain out;
  std::size_t pos = 0;
  while (pos < data.size()) {
    std::string line;
    bool after_lf = false;
    while (pos < data.size()) {
      const char b = data[pos++];
      if (b == '\r' && !after_lf) {
        if (pos < data.size() && data[pos] == '\n') ++pos;
        break;
      }
      after_lf = b == '\n';
      if (b != '\0') line += b;
      if (line.size() >= kLineLimit) {
        out.too_long = true;
        return out;
      }
    }
    out.lines.push_back(line);
  }
  return out;
}

[[noreturn]] void fail(const char* what, std::size_t index) {
  std::fprintf(stderr, "%s (line %zu)\n", what, index);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  // The first two bytes choose the buffer lengths of the reading and the
  // writing channel: the default, or 1 to 255 bytes. The third repeats the
  // rest up to 64 times, so that lines can reach the line limit.
  const int read_buffer = data[0] == 0 ? -1 : data[0];
  const int write_buffer = data[1] == 0 ? -1 : data[1];
  const std::string piece(reinterpret_cast<const char*>(data + 3), size - 3);
  std::string content;
  for (int i = 0; i <= data[2] % 64; ++i) content += piece;

  rt::Errors errors;
  rt::testing::MemorySink sink;
  rt::testing::MemoryFileSystem fs;
  fs.add_dir("/work");
  fs.add_file("/work/in.txt", content);
  rt::Screen screen(rt::ScreenSetup{}, errors, nullptr, &sink);
  rt::Files files(errors, screen, fs, nullptr);

  const Plain expected = plain_lines(content);
  std::vector<std::string> lines;
  bool raised_limit = false;
  try {
    files.open("in.txt", 1, rt::Files::Mode::read, read_buffer);
    files.open("out.txt", 2, rt::Files::Mode::write, write_buffer);
    std::string line;
    while (files.end_test(1) == 0) {
      try {
        files.read_line(1, line);
      } catch (const rt::Raised& raised) {
        if (raised.code != 5) fail("read line raised an error other than 5", lines.size());
        raised_limit = true;
        break;
      }
      lines.push_back(line);
      // Odd lines go out as a text and a line end, even ones as one line.
      if (lines.size() % 2 != 0) {
        files.write_text(2, line);
        files.write_line(2, "");
      } else {
        files.write_line(2, line);
      }
    }
    files.close(1);
    files.close(2);
  } catch (const rt::Raised& raised) {
    std::fprintf(stderr, "error %d\n", raised.code);
    fail("an operation raised an error", lines.size());
  }

  if (raised_limit != expected.too_long) fail("the line limit disagrees", lines.size());
  if (lines.size() != expected.lines.size()) fail("the number of lines disagrees", lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i] != expected.lines[i]) fail("a line disagrees", i);
  std::string written;
  for (const std::string& line : lines) written += line + "\r\n";
  if (fs.created.size() != 1 || fs.files[fs.created[0]] != written)
    fail("the written file disagrees", lines.size());
  if (fs.open_count() != 0) fail("a handle was left open", lines.size());
  return 0;
}
