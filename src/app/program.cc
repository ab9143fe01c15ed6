#include "app/program.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "app/messages.h"
#include "rt/bytes.h"
#include "rt/number_form.h"

namespace app {

namespace {

constexpr std::size_t kKeyWidth = 31;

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

  // The count is single precision on purpose: it stops growing at 2^24.
  float lines_processed = 0;
  const int progress_row = screen.cursor_row();
  const int progress_col = 1;
  rt::CountForm count_form(rt::PlainText("lines processed = "));

  // The progress lines of the lines counted since the last were printed, all
  // at once: nothing can see them in between, nor can anything fail there.
  float shown = 0;
  std::uint32_t unshown = 0;
  const auto count_line = [&] {
    lines_processed += 1.0f;
    ++unshown;
  };
  const auto show_progress = [&] {
    if (unshown == 0) return;
    at(kSiteProgress);
    screen.print_counts(progress_row, progress_col, count_form, shown, unshown);
    shown = lines_processed;
    unshown = 0;
  };
  FileWriter file_writer{*this};
  for (;;) {
    {
      // The usual stretch: lines that lie whole in the input block, written
      // into the room of the output block, with no call into the files per
      // line. Nothing in it can raise an error or wait (the progress line's
      // place was checked at the openings) but a line that does not fit the
      // room, so the progress lines wait until then or the stretch's end.
      // Measured: benchmark any change to this loop (bench/run.py).
      rt::Files::Stretch stretch(files_, 1, 2);
      StretchWriter room{stretch};
      rt::Text line;
      while (stretch.take(line)) {
        if (stretch.fits(line)) {
          steps(line, room);
        } else {
          show_progress();
          stretch.outside([&] { steps(line, file_writer); });
        }
        count_line();
      }
      show_progress();
    }

    // Any other line: the end test and read line, which also read the next block.
    at(kSiteEndTest);
    if (files_.end_test(1) != 0) break;
    at(kSiteReadLine);
    const rt::Text line = files_.read_line(1);
    steps(line, file_writer);
    count_line();
    show_progress();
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
  if (line[0] != ' ' && line[0] != '%') {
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
