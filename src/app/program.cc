#include "app/program.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "app/messages.h"
#include "rt/bytes.h"
#include "rt/number_form.h"

namespace app {

namespace {

constexpr std::size_t kKeyWidth = 31;

// Whether a line that begins with the byte may be a key line.
constexpr std::array<bool, 256> kMayBeKey = [] {
  std::array<bool, 256> may{};
  for (int b = 0; b < 256; ++b) may[static_cast<std::size_t>(b)] = b != ' ' && b != '%';
  return may;
}();

bool holds_significant(std::string_view field) {
  return rt::holds_letter_or_digit(reinterpret_cast<const std::uint8_t*>(field.data()),
                                   field.size());
}

}  // namespace

void Program::show_banner() {
  rt::Screen& screen = rt_.screen();
  at(kSiteBanner);
  for (const std::string& line : banner_lines()) screen.print(line, true);
  screen.print("", true);
}

void Program::entry(const CommandLine& command) {
  rt::Screen& screen = rt_.screen();
  show_banner();
  rt_.install_trap([this] { error_trap(); });

  command_ = command;
  if (command_.shown.input.empty() || command_.shown.output.empty()) {
    at(kSiteUsage);
    screen.print(kUsageLine1, true);
    screen.print(kUsageLine2, true);
    rt_.add_message(std::string(kUsageMessage));
    rt_.end_program(2);
  }
  if (!command_.ignored.empty()) rt_.add_message(ignored_note(command_.ignored));
  run_pass();
}

void Program::run_pass() {
  rt::Screen& screen = rt_.screen();
  const int base_row = screen.cursor_row();
  const Names& names = command_.shown;
  const Names& typed = command_.typed;

  open_named({names.input, typed.input, base_row - 4, base_row, 1, rt::Files::Mode::read,
              kSiteShowInput, kSitePlaceInput, kSiteOpenInput});
  open_named({names.output, typed.output, base_row - 3, base_row, 2, rt::Files::Mode::write,
              kSiteShowOutput, kSitePlaceOutput, kSiteOpenOutput});
  if (const std::optional<std::string> created = files_.created_as(2))
    rt_.add_message(cut_note(typed.output, *created));
  else if (const std::optional<std::string> reached = files_.overwrote_as(2))
    rt_.add_message(overwrite_note(typed.output, *reached));

  Progress progress{*this, screen.cursor_row(), 1,
                    rt::CountForm(rt::PlainText("lines processed = "))};
  FileWriter file_writer{*this};
  // Chosen once: the steps without a branch on a line's bytes where the
  // processor has the vector way.
  const bool light = files_.line_scan() == rt::LineScan::vector;
  for (;;) {
    {
      // The usual stretch: lines that lie whole in the input block, written
      // into the room of the output block, with no call into the files per
      // line. Nothing in it can raise an error or wait (the progress line's
      // place was checked at the openings) but a line that does not fit the
      // room, so the progress lines wait until then or the stretch's end.
      rt::Files::Stretch stretch(files_, 1, 2);
      if (light)
        light_stretch(stretch, progress, file_writer);
      else
        usual_stretch(stretch, progress, file_writer);
      progress.show();
    }

    // Any other line: the end test and read line, which also read the next block.
    at(kSiteEndTest);
    if (files_.end_test(1) != 0) break;
    at(kSiteReadLine);
    const rt::Text line = files_.read_line(1);
    steps(line, file_writer);
    progress.count();
    progress.show();
    // A stop is looked at for every block read: the usual line cannot wait.
  }

  note_lf_only();
  at(kSiteCloseInput);
  files_.close(1);
  at(kSiteCloseOutput);
  files_.close(2);
  at(kSiteFinalLineEnd);
  screen.print("", true);
  at(kSiteEnd);
  rt_.end_program();
}

void Program::Progress::show() {
  if (unshown == 0) return;
  program.at(kSiteProgress);
  program.rt_.screen().print_counts(row, col, form, shown, unshown);
  shown = lines_processed;
  unshown = 0;
}

// Measured: benchmark any change to these loops (bench/run.py).
void Program::usual_stretch(rt::Files::Stretch& stretch, Progress& progress,
                            FileWriter& file_writer) {
  StretchWriter room{stretch};
  rt::Text line;
  while (stretch.take(line)) {
    if (stretch.fits(line)) {
      steps(line, room);
    } else {
      progress.show();
      stretch.outside([&] { steps(line, file_writer); });
    }
    progress.count();
  }
}

#if defined(__x86_64__)

namespace {

// The key step and the text step of a line that the stretch holds with room
// to spare, with no branch on the line's bytes (which kind of line comes next
// is not to be foreseen): both are decided from letter-or-digit marks of the
// blocks at the line's start and at its column 32, cut to the line, and what
// they write is stored whatever they decide and counted only if it is kept.
// The pending key, in and out.
[[gnu::target("avx2,bmi,bmi2"), gnu::always_inline]] inline bool light_steps(
    rt::Text line, bool pending, rt::Files::Stretch::Lane& lane,
    const rt::LetterOrDigitMarks32& letter_or_digit_marks) {
  using Stretch = rt::Files::Stretch;
  const auto* s = reinterpret_cast<const std::uint8_t*>(line.data());
  const std::size_t length = line.size();
  const std::size_t key_length = std::min(length, kKeyWidth);
  // An empty line has no letter or digit in its key: its first byte (the CR) does not matter.
  const bool may_be_key = kMayBeKey[s[0]];
  const bool key_holds =
      _bzhi_u32(letter_or_digit_marks(s), static_cast<unsigned>(key_length)) != 0;
  const bool key = may_be_key & key_holds;
  Stretch::put_key_if<kKeyWidth>(lane, s, key_length, key, pending);
  pending = pending | key;
  const std::uint8_t* text = s + kKeyWidth;
  const std::size_t text_length = length - key_length;
  // Nearly every text holds a letter or digit in its first 32 bytes (bzhi
  // keeps all 32 bits for a longer one): the rest is seldom looked at, and
  // only while a key waits.
  bool any = _bzhi_u32(letter_or_digit_marks(text), static_cast<unsigned>(text_length)) != 0;
  // One branch, seldom taken: the parts of the test are not to be foreseen.
  const bool longer = text_length > 32;
  if (!any & pending & longer) {
    for (std::size_t at = 32; at < text_length && !any; at += 32)
      any =
          _bzhi_u32(letter_or_digit_marks(text + at), static_cast<unsigned>(text_length - at)) != 0;
  }
  const bool has = pending & any;
  // The usual text is stored whatever is decided; a long one only if it is kept.
  if (text_length <= 64)
    Stretch::put_text_if(lane, text, text_length, has);
  else if (has)
    Stretch::put_text(lane, text, text_length);
  return pending & !has;
}

}  // namespace

// The hot loop of the vector way: benchmark any change (bench/run.py).
[[gnu::target("avx2,bmi,bmi2")]] void Program::light_stretch(rt::Files::Stretch& stretch,
                                                             Progress& progress,
                                                             FileWriter& file_writer) {
  using Stretch = rt::Files::Stretch;
  StretchWriter room{stretch};
  bool pending = key_pending_;
  std::uint32_t counted = 0;
  Stretch::Lane lane = stretch.lane();
  for (;;) {
    if (lane.at == lane.marked && !stretch.refill(lane)) break;
    if (const std::uint8_t* const limit = Stretch::light_limit(lane)) {
      // The batch's usual lines in a loop that calls nothing, so that its
      // state stays in registers.
      const rt::LetterOrDigitMarks32 letter_or_digit_marks;
      while (lane.at != lane.marked) {
        const std::uint8_t* p = lane.block + *lane.at;
        const auto length = static_cast<std::size_t>(p - lane.next);
        if ((*p != '\r') | (p > limit) | (length >= Stretch::kLineLimit) |
            Stretch::lf_before(p, length))
          break;
        ++lane.at;
        const rt::Text line(reinterpret_cast<const char*>(lane.next), length);
        lane.next = p + (p[1] == '\n' ? 2 : 1);
        pending = light_steps(line, pending, lane, letter_or_digit_marks);
        ++counted;
      }
      if (lane.at == lane.marked) continue;
    }
    // Any other line: near the block's end or the room's.
    stretch.settle(lane);
    rt::Text line;
    if (!stretch.take(line)) break;
    key_pending_ = pending;
    progress.count(counted);
    counted = 0;
    if (stretch.fits(line)) {
      steps(line, room);
    } else {
      progress.show();
      stretch.outside([&] { steps(line, file_writer); });
    }
    pending = key_pending_;
    ++counted;
    lane = stretch.lane();
  }
  stretch.settle(lane);
  key_pending_ = pending;
  progress.count(counted);
}

#else

void Program::light_stretch(rt::Files::Stretch& stretch, Progress& progress,
                            FileWriter& file_writer) {
  usual_stretch(stretch, progress, file_writer);
}

#endif

void Program::open_named(const Opening& opening) {
  rt::Screen& screen = rt_.screen();
  at(opening.show_site);
  show_name(screen, opening.shown, opening.box_row);
  // Any message about a failed opening starts below the box.
  at(opening.place_site);
  screen.place_cursor(opening.base_row, 1);
  current_file_name_ = opening.shown;
  // Stopped before the opening, the output file is not even cut.
  rt_.check_stop();
  at(opening.open_site);
  files_.open(opening.typed, opening.channel, opening.mode);
}

// At most kKeyWidth bytes: what the stretch's put_key is made for.
std::string_view Program::key_field(std::string_view line) {
  return {line.data(), std::min(line.size(), kKeyWidth)};
}

// The key step, then the text step: a key line just written is searched for
// its own text.
template <class Writer>
void Program::steps(std::string_view line, Writer& writer) {
  if (line.empty()) return;
  if (kMayBeKey[static_cast<std::uint8_t>(line[0])]) {
    const std::string_view key = key_field(line);
    // Most keys begin with a letter or digit: one byte settles them.
    if (rt::letter_or_digit(static_cast<std::uint8_t>(line[0])) || holds_significant(key)) {
      // A pending key stands alone on its line.
      writer.key(key, key_pending_);
      key_pending_ = true;
    }
  }
  if (!key_pending_ || line.size() <= kKeyWidth) return;
  const std::string_view text = line.substr(kKeyWidth);
  // The key's bytes lie before the text: a short text is tested in one block.
  if (!rt::holds_letter_or_digit_late(reinterpret_cast<const std::uint8_t*>(text.data()),
                                      text.size()))
    return;
  writer.text(text);
  key_pending_ = false;
}

void Program::FileWriter::key(std::string_view key, bool after_pending) {
  program.at(kSiteWriteKey);
  if (after_pending) program.files_.write_line(2, "");
  program.files_.write_text(2, key);
}

void Program::FileWriter::text(std::string_view text) {
  program.at(kSiteWriteText);
  program.files_.write_line(2, text);
}

void Program::StretchWriter::key(std::string_view key, bool after_pending) {
  stretch.put_key<kKeyWidth>(key, after_pending);
}

void Program::note_lf_only() {
  if (!files_.lf_only(1)) return;
  const std::string path = files_.host_path(1);
  rt_.add_message(
      lf_only_note({command_.typed.input, path, files_.regular_file(1), command_.typed.output}));
}

void Program::error_trap() {
  // A line past the limit, in data read as one line: the LF line ends are why.
  if (rt_.error_number() == rt::kIllegalFunctionCall) note_lf_only();
  if (rt_.error_number() == rt::kFileNotFound) {
    rt::Screen& screen = rt_.screen();
    const std::string name = rt::upper_case(current_file_name_);
    at(kSiteTrapMessage);
    screen.print("File ", false);
    screen.print(name, false);
    screen.print(" not found.", true);
  }
  at(kSiteTrapRemove);
  rt_.remove_trap();
}

}  // namespace app
