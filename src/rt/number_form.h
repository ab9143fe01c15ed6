// The printed form of a single-precision number: a sign place, up to seven
// significant digits in plain or exponent form, and one trailing space.
#pragma once

#include <string>

namespace rt {

std::string number_form(float value);

// The same text by the general route only; the whole-number shortcut is checked against it.
std::string number_form_general(float value);

}  // namespace rt
