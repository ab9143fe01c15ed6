/*
 * Feeds bytes to a libvterm terminal and reads the resulting screen back as text. While feed() or
 * resize() runs, libvterm calls the static callbacks, which find their object through the user
 * pointer and store answers, cursor visibility and scrollback in it. The screen contents are not
 * copied: rows(), at() and the cursor calls ask libvterm each time.
 */
#include "support/emulator.h"

#include <cstdint>
#include <utility>

#include "support/cells.h"

namespace kit {

namespace {

std::string cells_utf8(const VTermScreenCell* cells, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    const VTermScreenCell& cell = cells[i];
    if (cell.chars[0] == static_cast<std::uint32_t>(-1)) continue;  // right half of a wide glyph
    // An empty cell still takes up a column, so it becomes a space to keep the row aligned.
    if (cell.chars[0] == 0) {
      text += ' ';
      continue;
    }
    // A cell can hold a base character followed by combining marks; a 0 ends them unless the array
    // is full.
    for (int k = 0; k < VTERM_MAX_CHARS_PER_CELL && cell.chars[k] != 0; ++k)
      append_utf8(text, static_cast<char32_t>(cell.chars[k]));
  }
  return text;
}

}  // namespace

Emulator::Emulator(int rows, int cols, bool answer) : rows_(rows), cols_(cols), answer_(answer) {
  vt_.reset(vterm_new(rows, cols));
  vterm_set_utf8(vt_.get(), 1);
  vterm_output_set_callback(vt_.get(), &Emulator::on_output, this);
  screen_ = vterm_obtain_screen(vt_.get());
  callbacks_.settermprop = &Emulator::on_termprop;
  callbacks_.sb_pushline = &Emulator::on_pushline;
  callbacks_.sb_popline = &Emulator::on_popline;
  // libvterm keeps the pointers to callbacks_ and to this object, so the object must stay at its
  // address while the terminal lives.
  vterm_screen_set_callbacks(screen_, &callbacks_, this);
  vterm_screen_reset(screen_, 1);
}

void Emulator::feed(std::string_view bytes) {
  vterm_input_write(vt_.get(), bytes.data(), bytes.size());
}

void Emulator::resize(int rows, int cols) {
  // rows() reads within these bounds, so they must change together with libvterm's own size.
  rows_ = rows;
  cols_ = cols;
  vterm_set_size(vt_.get(), rows, cols);
}

std::string Emulator::take_answer() {
  return std::exchange(answer_bytes_, {});
}

std::vector<std::string> Emulator::rows() const {
  std::vector<std::string> result;
  std::vector<VTermScreenCell> cells(static_cast<std::size_t>(cols_));
  for (int row = 0; row < rows_; ++row) {
    for (int col = 0; col < cols_; ++col)
      vterm_screen_get_cell(screen_, VTermPos{row, col}, &cells[static_cast<std::size_t>(col)]);
    result.push_back(cells_utf8(cells.data(), cols_));
  }
  return result;
}

bool Emulator::shows(std::string_view text) const {
  // Searches one row at a time, so text that wraps onto the next row is not found.
  for (const std::string& row : rows())
    if (row.find(text) != std::string::npos) return true;
  return false;
}

char32_t Emulator::at(int row, int col) const {
  VTermScreenCell cell{};
  vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &cell);
  // The right half of a wide glyph comes back as 0xFFFFFFFF, not as a blank.
  return cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]);
}

VTermPos Emulator::cursor() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_.get()), &pos);
  return pos;
}

int Emulator::cursor_row() const {
  return cursor().row + 1;
}

int Emulator::cursor_col() const {
  return cursor().col + 1;
}

void Emulator::on_output(const char* bytes, std::size_t len, void* user) {
  auto* self = static_cast<Emulator*>(user);
  if (self->answer_) self->answer_bytes_.append(bytes, len);
}

int Emulator::on_termprop(VTermProp prop, VTermValue* value, void* user) {
  if (prop == VTERM_PROP_CURSORVISIBLE)
    static_cast<Emulator*>(user)->cursor_visible_ = value->boolean;
  return 1;
}

int Emulator::on_pushline(int cols, const VTermScreenCell* cells, void* user) {
  auto* self = static_cast<Emulator*>(user);
  // The text and the cells are pushed together here and popped together in on_popline(), so both
  // lists end with the same line.
  self->scrollback_.push_back(cells_utf8(cells, cols));
  self->scrollback_cells_.emplace_back(cells, cells + cols);
  return 1;
}

int Emulator::on_popline(int cols, VTermScreenCell* cells, void* user) {
  auto* self = static_cast<Emulator*>(user);
  if (self->scrollback_cells_.empty()) return 0;
  const std::vector<VTermScreenCell>& line = self->scrollback_cells_.back();
  // The line may have been saved at another width: 80 cells popped into 100 columns get 20 blanks
  // after them, popped into 60 they lose the last 20.
  VTermScreenCell blank{};
  blank.width = 1;
  for (int col = 0; col < cols; ++col)
    cells[col] =
        static_cast<std::size_t>(col) < line.size() ? line[static_cast<std::size_t>(col)] : blank;
  self->scrollback_cells_.pop_back();
  self->scrollback_.pop_back();
  return 1;
}

}  // namespace kit
