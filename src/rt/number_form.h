// The printed form of a single-precision number: a sign place, up to seven
// significant digits in plain or exponent form, and one trailing space.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include "rt/text.h"

namespace rt {

std::string number_form(float value);

// The same text by the general route only; the whole-number shortcut is checked against it.
std::string number_form_general(float value);

// The number forms of a count that goes up by one: the form of the next whole
// number is the last one with its digits carried on in place, which costs a
// few instructions where forming it anew costs a hundred. From ten million on
// the form keeps seven digits rounded, so it changes only at every tenth count;
// once the count stops growing (at 2^24) nothing is formed at all. Any other
// value is formed anew. The text lasts until the next call; a number form
// holds no control byte.
class CountForm {
 public:
  CountForm() = default;
  // The forms are held right after `prefix` (at most 32 bytes), so that the
  // two lie side by side and print as one run.
  explicit CountForm(PlainText prefix);

  PlainText of(float value);
  PlainText prefix() const { return PlainText::made_plain({text_, prefix_length_}); }

 private:
  enum class Kind { other, plain, exponent };

  // The form made afresh, with what the next counts need to carry it on in place.
  PlainText anew(float value);
  // The exponent form's seven digits one step on, written out again.
  void next_exponent_form();
  // Where the number's text begins, right after the prefix.
  char* form() { return text_ + prefix_length_; }
  PlainText held() const { return PlainText::made_plain({text_ + prefix_length_, length_}); }

  static constexpr std::size_t kPrefixRoom = 32;

  float last_ = std::numeric_limits<float>::quiet_NaN();
  Kind kind_ = Kind::other;
  std::uint32_t whole_ = 0;           // the count, while it is a whole number held here
  std::uint32_t next_change_ = 0;     // exponent form: the count at which its digits move on
  char digits_[7] = {};               // exponent form: the seven rounded digits, zeros kept
  char text_[kPrefixRoom + 24] = {};  // the prefix, then the form
  std::size_t prefix_length_ = 0;
  std::size_t length_ = 0;
};

}  // namespace rt
