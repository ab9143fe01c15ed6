// The stream's progress pairs of runs of counts, as print_counts puts them
// (by a period where one fits), against the same pairs printed one at a time:
// a width, a column, a prefix, a first count, a room and the runs taken from
// the input, with other text printed between runs now and then.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "rt/fakes.h"
#include "rt/number_form.h"
#include "rt/screen.h"

namespace {

[[noreturn]] void fail(const char* what, int width, float first) {
  std::fprintf(stderr, "%s at width %d from %.0f\n", what, width, static_cast<double>(first));
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  const int width = 1 + (data[0] | data[1] << 8) % 300;
  const int lead = data[2];
  static constexpr rt::PlainText kPrefixes[] = {rt::PlainText("lines processed = "),
                                                rt::PlainText(""), rt::PlainText("n="),
                                                rt::PlainText("a prefix of thirty-two bytes....")};
  const rt::PlainText prefix = kPrefixes[data[3] % 4];
  // Near a digit count that grows now and then, else anywhere up to past 2^24.
  const std::uint32_t raw = data[4] | data[5] << 8 | data[6] << 16;
  const std::uint32_t near[] = {0, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 16777216};
  const std::uint32_t start = (data[7] & 0x80) != 0
                                  ? raw % 17000000
                                  : near[data[7] % 9] - std::min(raw % 64, near[data[7] % 9]);
  const std::size_t rooms[] = {0, 40, 300, 4096, 65536};
  const std::size_t room = rooms[(data[7] >> 4) % 5];
  data += 8;
  size -= 8;

  rt::Errors errors;
  rt::testing::RoomSink bulk_sink(room);
  rt::testing::RoomSink single_sink(room);
  const rt::ScreenSetup setup{false, width, 25, 10, 1};
  rt::Screen bulk(setup, errors, nullptr, &bulk_sink);
  rt::Screen single(setup, errors, nullptr, &single_sink);
  for (rt::Screen* screen : {&bulk, &single})
    screen->print(std::string(static_cast<std::size_t>(lead), 'x'), false);

  rt::CountForm form(prefix);
  const float first = static_cast<float>(start);
  float count = first;
  std::uint32_t total = 0;
  // Each byte a run: its length in the low 7 bits (times 8 with bit 6), text
  // printed after it with the top bit.
  for (std::size_t i = 0; i < size && total < 20000; ++i) {
    const std::uint32_t length = (data[i] & 0x3F) * ((data[i] & 0x40) != 0 ? 8u : 1u) + 1;
    bulk.print_counts(10, 1, form, count, length);
    for (std::uint32_t k = 0; k < length; ++k) {
      count += 1.0f;
      single.place_cursor(10, 1);
      single.print(prefix.text(), false);
      single.print(rt::number_form(count), false);
    }
    total += length;
    if ((data[i] & 0x80) != 0)
      for (rt::Screen* screen : {&bulk, &single}) screen->print("abc", false);
  }
  bulk.sync();
  single.sync();
  if (bulk_sink.data != single_sink.data) fail("the stream's bytes differ", width, first);
  if (bulk.stream_col() != single.stream_col()) fail("the stream's column differs", width, first);
  return 0;
}
