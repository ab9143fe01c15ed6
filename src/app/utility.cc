/*
 * Condenses a text file: the first 31 bytes of a key line are written, followed on the same output
 * line by the first significant text found from column 32 on, in that line or a later one. entry
 * shows the banner, installs the trap and splits the command line; run_pass then opens the input
 * as channel 1 and the output as channel 2 and loops over the lines. The at calls mark the step
 * under way, so each must come before its operation. current_file_name_ carries the name being
 * opened to error_trap.
 */
#include "app/utility.h"

#include <array>

#include "rt/number_form.h"

namespace app {

namespace {

constexpr int kKeyWidth = 31;

constexpr std::array<bool, 256> make_significant() {
  std::array<bool, 256> table{};
  // Both letter ranges start one character before the letter A, so the at sign and the backquote
  // count as significant too.
  for (int c = '0'; c <= '9'; ++c) table[c] = true;
  for (int c = '@'; c <= 'Z'; ++c) table[c] = true;
  for (int c = '`'; c <= 'z'; ++c) table[c] = true;
  return table;
}
constexpr std::array<bool, 256> kSignificant = make_significant();

bool holds_significant(std::string_view field) {
  // The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed. An
  // empty field gives false.
  for (char ch : field)
    if (kSignificant[static_cast<std::uint8_t>(ch)]) return true;
  return false;
}

}  // namespace

void Utility::entry(std::string_view command_line) {
  rt::Screen& screen = rt_.screen();
  at(kSiteBanner);
  for (const std::string& line : banner_lines()) screen.print(line, true);
  screen.print("", true);
  rt_.install_trap([this] { error_trap(); });

  const Names names = split_command_tail(form_command_tail(command_line));
  if (names.input.empty() || names.output.empty()) {
    at(kSiteUsage);
    screen.print(kUsageLine1, true);
    screen.print(kUsageLine2, true);
    rt_.end_program(2);
  }
  // The upper-case names are for the box and the trap's message; the second split keeps the user's
  // case for opening the files.
  run_pass(names, split_command_tail(form_command_tail(command_line, false)));
}

void Utility::run_pass(const Names& names, const Names& spelled) {
  rt::Screen& screen = rt_.screen();
  // Taken before the cursor moves again: with the box starting at row 1, seven lines and a blank
  // one leave it at row 9, so the names go into rows 5 and 6.
  const int base_row = screen.cursor_row();

  at(kSiteShowInput);
  show_name(screen, names.input, base_row - 4);
  at(kSitePlaceInput);
  screen.place_cursor(base_row, 1);
  // Set before the open, because the trap reads it when that open fails.
  current_file_name_ = names.input;
  at(kSiteOpenInput);
  files_.open(spelled.input, 1, rt::Files::Mode::read);

  at(kSiteShowOutput);
  show_name(screen, names.output, base_row - 3);
  at(kSitePlaceOutput);
  screen.place_cursor(base_row, 1);
  current_file_name_ = names.output;
  at(kSiteOpenOutput);
  files_.open(spelled.output, 2, rt::Files::Mode::write);

  // The count is single precision on purpose: it stops growing at 2^24.
  float lines_processed = 0;
  const int progress_row = screen.cursor_row();
  const int progress_col = 1;
  bool key_pending = false;
  std::string line;

  for (;;) {
    at(kSiteEndTest);
    if (files_.end_test(1) != 0) break;
    at(kSiteReadLine);
    files_.read_line(1, line);
    if (!line.empty()) {
      // The key and text views point into line, so they must not be kept past the next read.
      const std::string_view view(line);
      if (line[0] != ' ' && line[0] != '%') {
        const std::string_view key = view.substr(0, kKeyWidth);
        if (holds_significant(key)) {
          at(kSiteWriteKey);
          // The earlier key found no text and its output line is still open; this ends it, so the
          // two keys do not run together.
          if (key_pending) files_.write_line(2, "");
          files_.write_text(2, key);
          key_pending = true;
        }
      }
      // Tested after the key step so that a key line can supply its own text. A line starting with
      // a space or percent sign can supply it too, but one of 31 bytes or fewer has none.
      if (key_pending && view.size() > kKeyWidth) {
        const std::string_view text = view.substr(kKeyWidth);
        if (holds_significant(text)) {
          at(kSiteWriteText);
          files_.write_line(2, text);
          key_pending = false;
        }
      }
    }
    lines_processed += 1.0f;
    at(kSiteProgress);
    screen.place_cursor(progress_row, progress_col);
    screen.print("lines processed = ", false);
    screen.print(rt::number_form(lines_processed), false);
    rt_.check_stop();
  }

  at(kSiteCloseInput);
  files_.close(1);
  at(kSiteCloseOutput);
  files_.close(2);
  at(kSiteFinalLineEnd);
  // The progress prints never end their line, so this does.
  screen.print("", true);
  at(kSiteEnd);
  rt_.end_program();
}

void Utility::error_trap() {
  // Other errors print nothing here, but the trap is removed for them as well.
  if (rt_.error_number() == 53) {
    rt::Screen& screen = rt_.screen();
    std::string name = current_file_name_;
    for (char& ch : name)
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
    at(kSiteTrapMessage);
    screen.print("File ", false);
    screen.print(name, false);
    screen.print(" not found.", true);
  }
  at(kSiteTrapRemove);
  rt_.remove_trap();
}

}  // namespace app
