// The printed form of a single-precision number: a sign place, up to seven
// significant digits in plain or exponent form, and one trailing space.
#pragma once

#include <cstddef>
#include <string>

#include "rt/text.h"

namespace rt {

std::string number_form(float value);

// The same text by the general route only; the whole-number shortcut is checked against it.
std::string number_form_general(float value);

// The number forms of a count that goes up by one: the form of the next whole
// number is the last one with its digits carried on in place, which costs a
// few instructions where forming it anew costs a hundred. Any other value is
// formed anew. The text lasts until the next call; a number form holds no
// control byte.
class CountForm {
 public:
  PlainText of(float value);

 private:
  PlainText anew(float value);

  float last_ = -1.0f;
  bool plain_ = false;  // the form held is a whole number's plain digits
  char form_[24] = {};
  std::size_t length_ = 0;
};

}  // namespace rt
