// Arbitrary bytes printed on a console screen and a stream screen of a size
// taken from the input: the cursor stays on the display, a glyph just printed
// stands before the cursor, and the stream passes on exactly the bytes given.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "rt/fakes.h"
#include "rt/screen.h"

namespace {

[[noreturn]] void fail(const char* what, int width, int height) {
  std::fprintf(stderr, "%s on a %dx%d display\n", what, width, height);
  std::abort();
}

bool is_control(std::uint8_t b) {
  return b == 7 || (b >= 9 && b <= 13) || (b >= 28 && b <= 31);
}

// The bytes of `text` other than those in `dropped`, in order. The stream is
// compared with what was printed without NUL (never passed on) and without CR
// and LF (the stream turns both into CR LF, and the fit rule adds line ends).
std::string without(const std::string& text, std::string_view dropped) {
  std::string out;
  for (char ch : text)
    if (dropped.find(ch) == std::string_view::npos) out += ch;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const int width = 1 + data[0] % 100;
  const int height = 2 + data[1] % 30;
  const int row = 1 + data[2] % height;
  const int col = 1 + data[3] % width;
  data += 4;
  size -= 4;

  rt::Errors errors;
  rt::testing::MemoryDisplay display;
  rt::testing::MemorySink console_sink;
  rt::Screen console(rt::ScreenSetup{true, width, height, row, col}, errors, &display,
                     &console_sink);
  rt::testing::MemorySink sink;
  rt::Screen stream(rt::ScreenSetup{false, width, height, row, col}, errors, nullptr, &sink);

  std::string printed;
  // Items: a header byte (length in the low 6 bits, a line end in bit 6, a
  // cursor placement before the item in bit 7), then the item's bytes.
  std::size_t i = 0;
  while (i < size) {
    const std::uint8_t header = data[i++];
    if ((header & 0x80) != 0 && i + 2 <= size) {
      const int r = data[i] - 16;
      const int c = data[i + 1] - 16;
      i += 2;
      for (rt::Screen* screen : {&console, &stream}) {
        try {
          screen->place_cursor(r, c);
        } catch (const rt::Raised& raised) {
          if (raised.code != 5)
            fail("placing the cursor raised an error other than 5", width, height);
        }
      }
    }
    const std::size_t length = std::min<std::size_t>(header & 0x3F, size - i);
    const std::string item(reinterpret_cast<const char*>(data + i), length);
    i += length;
    const bool line_end = (header & 0x40) != 0;
    const int stream_row = stream.cursor_row();
    console.print(item, line_end);
    stream.print(item, line_end);
    printed += item;

    if (console.row() < 1 || console.row() > height || console.col() < 1 ||
        console.col() > width + 1)
      fail("the console cursor left the display", width, height);
    const int query = console.cursor_row();
    if (query < 1 || query > height) fail("the cursor row query left the display", width, height);
    if (stream.cursor_row() != stream_row)
      fail("printing moved the cursor of the stream", width, height);
    if (!line_end && !item.empty()) {
      const auto last = static_cast<std::uint8_t>(item.back());
      if (!is_control(last) && console.col() > 1 &&
          console.grid().at(console.row(), console.col() - 1).ch != last)
        fail("the last glyph is not before the cursor", width, height);
    }
  }
  if (!console_sink.data.empty()) fail("the console wrote to the stream", width, height);
  if (without(sink.data, "\r\n") != without(printed, std::string_view("\0\r\n", 3)))
    fail("the stream did not pass on the bytes it was given", width, height);
  return 0;
}
