// The text that the run-time prints and names files with: bytes, not characters.
#pragma once

#include <string>
#include <string_view>

namespace rt {

using Text = std::string_view;

// Letters a to z as A to Z; every other byte, 128 to 255 included, stays.
constexpr char upper_case(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c;
}

inline std::string upper_case(Text text) {
  std::string result(text);
  for (char& c : result) c = upper_case(c);
  return result;
}

// A text known to hold no byte below 32, so that printing need not look at
// its bytes for control bytes. A literal is checked where it is compiled.
class PlainText {
 public:
  explicit consteval PlainText(const char* text) : text_(text) {
    for (const char ch : text_)
      if (static_cast<unsigned char>(ch) < 32) throw "a plain text holds no control byte";
  }
  // For text that is plain by how it was made (a number form).
  static constexpr PlainText made_plain(Text text) { return PlainText(text, 0); }

  constexpr Text text() const { return text_; }

 private:
  // Unchecked, for made_plain; the int sets it apart from the checking constructor.
  constexpr PlainText(Text text, int) : text_(text) {}
  Text text_;
};

}  // namespace rt
