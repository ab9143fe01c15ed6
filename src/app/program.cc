#include "app/program.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "app/messages.h"
#include "rt/number_form.h"

namespace app {

namespace {

constexpr std::size_t kKeyWidth = 31;

constexpr std::array<bool, 256> make_significant() {
  std::array<bool, 256> table{};
  for (int c = '0'; c <= '9'; ++c) table[c] = true;
  for (int c = '@'; c <= 'Z'; ++c) table[c] = true;
  for (int c = '`'; c <= 'z'; ++c) table[c] = true;
  return table;
}
constexpr std::array<bool, 256> kSignificant = make_significant();

bool holds_significant(std::string_view field) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(field.data());
  std::size_t i = 0;
#if defined(__SSE2__)
  // A text without its key runs to its end: sixteen bytes at a time. The
  // letters are one range once the bit that tells upper from lower case is
  // set (91 to 95 then pass the end of it); the digits are the other.
  const __m128i case_bit = _mm_set1_epi8(0x20);
  const __m128i letter_start = _mm_set1_epi8('`');
  const __m128i letter_span = _mm_set1_epi8('z' - '`');
  const __m128i digit_start = _mm_set1_epi8('0');
  const __m128i digit_span = _mm_set1_epi8('9' - '0');
  const auto in_span = [](__m128i offset, __m128i span) {
    return _mm_cmpeq_epi8(_mm_min_epu8(offset, span), offset);
  };
  for (; i + 16 <= field.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    const __m128i letters =
        in_span(_mm_sub_epi8(_mm_or_si128(v, case_bit), letter_start), letter_span);
    const __m128i digits = in_span(_mm_sub_epi8(v, digit_start), digit_span);
    if (_mm_movemask_epi8(_mm_or_si128(letters, digits)) != 0) return true;
  }
#endif
  for (; i < field.size(); ++i)
    if (kSignificant[bytes[i]]) return true;
  return false;
}

}  // namespace

void Program::show_banner() {
  rt::Screen& screen = rt_.screen();
  at(kSiteBanner);
  for (const std::string& line : banner_lines()) screen.print(line, true);
  screen.print("", true);
}

void Program::entry(const std::vector<std::string>& arguments) {
  rt::Screen& screen = rt_.screen();
  show_banner();
  rt_.install_trap([this] { error_trap(); });

  const Names names = command_names(arguments);
  if (names.input.empty() || names.output.empty()) {
    at(kSiteUsage);
    screen.print(kUsageLine1, true);
    screen.print(kUsageLine2, true);
    rt_.add_message(std::string(kUsageMessage));
    rt_.end_program(2);
  }
  run_pass(names, command_names(arguments, false));
}

void Program::run_pass(const Names& names, const Names& spelled) {
  rt::Screen& screen = rt_.screen();
  const int base_row = screen.cursor_row();

  open_named({names.input, spelled.input, base_row - 4, base_row, 1, rt::Files::Mode::read,
              kSiteShowInput, kSitePlaceInput, kSiteOpenInput});
  open_named({names.output, spelled.output, base_row - 3, base_row, 2, rt::Files::Mode::write,
              kSiteShowOutput, kSitePlaceOutput, kSiteOpenOutput});
  if (const std::optional<std::string> created = files_.created_as(2))
    rt_.add_message(cut_note(spelled.output, *created));

  // The count is single precision on purpose: it stops growing at 2^24.
  float lines_processed = 0;
  const int progress_row = screen.cursor_row();
  const int progress_col = 1;
  key_pending_ = false;
  rt::CountForm count_form;

  for (;;) {
    at(kSiteEndTest);
    if (files_.end_test(1) != 0) break;
    at(kSiteReadLine);
    const rt::Text line = files_.read_line(1);
    if (!line.empty()) {
      if (line[0] != ' ' && line[0] != '%') find_key(line);
      // After the key step: a key line just written is searched for its own text.
      if (key_pending_) find_text(line);
    }
    lines_processed += 1.0f;
    at(kSiteProgress);
    screen.place_cursor(progress_row, progress_col);
    screen.print(rt::PlainText("lines processed = "), false);
    screen.print(count_form.of(lines_processed), false);
    rt_.check_stop();
  }

  if (files_.lf_only(1)) rt_.add_message(lf_only_note(spelled.input));
  at(kSiteCloseInput);
  files_.close(1);
  at(kSiteCloseOutput);
  files_.close(2);
  at(kSiteFinalLineEnd);
  screen.print("", true);
  at(kSiteEnd);
  rt_.end_program();
}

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
  files_.open(opening.spelled, opening.channel, opening.mode);
}

std::string_view Program::key_field(std::string_view line) {
  return {line.data(), std::min(line.size(), kKeyWidth)};
}

void Program::find_key(std::string_view line) {
  const std::string_view key = key_field(line);
  if (holds_significant(key)) write_key(key);
}

void Program::write_key(std::string_view key) {
  at(kSiteWriteKey);
  // A pending key stands alone on its line.
  if (key_pending_) files_.write_line(2, "");
  files_.write_text(2, key);
  key_pending_ = true;
}

void Program::find_text(std::string_view line) {
  if (line.size() <= kKeyWidth) return;
  const std::string_view text = line.substr(kKeyWidth);
  if (!holds_significant(text)) return;
  at(kSiteWriteText);
  files_.write_line(2, text);
  key_pending_ = false;
}

void Program::error_trap() {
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
