// A terminal emulator in the test's own process: a libvterm screen plus what
// its callbacks tell.
#pragma once

#include <vterm.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kit {

class Emulator {
 public:
  // With `answer`, what the terminal says back (the cursor report) is kept for
  // take_answer(); else it is dropped.
  Emulator(int rows, int cols, bool answer = false);

  void feed(std::string_view bytes);
  // A new window size, as a terminal takes it: lines may go to the scrollback
  // when it shrinks and come back from it when it grows.
  void resize(int rows, int cols);
  int height() const { return rows_; }
  int width() const { return cols_; }
  std::string take_answer();

  // Each row as UTF-8, all columns, blanks as spaces.
  std::vector<std::string> rows() const;
  bool shows(std::string_view text) const;
  // The first character of a cell, from 1; a blank for an empty one.
  char32_t at(int row, int col) const;
  int cursor_row() const;  // from 1
  int cursor_col() const;
  bool cursor_visible() const { return cursor_visible_; }
  // Lines pushed off the top, oldest first.
  const std::vector<std::string>& scrollback() const { return scrollback_; }

 private:
  struct Free {
    void operator()(VTerm* vt) const { vterm_free(vt); }
  };

  static void on_output(const char* bytes, std::size_t len, void* user);
  static int on_termprop(VTermProp prop, VTermValue* value, void* user);
  static int on_pushline(int cols, const VTermScreenCell* cells, void* user);
  static int on_popline(int cols, VTermScreenCell* cells, void* user);
  VTermPos cursor() const;

  int rows_;
  int cols_;
  bool answer_;
  std::unique_ptr<VTerm, Free> vt_;
  VTermScreen* screen_ = nullptr;
  VTermScreenCallbacks callbacks_{};
  std::string answer_bytes_;
  bool cursor_visible_ = true;
  std::vector<std::string> scrollback_;
  std::vector<std::vector<VTermScreenCell>> scrollback_cells_;  // the same, for popline
};

}  // namespace kit
