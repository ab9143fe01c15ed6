// The number form of any single-precision value against a reference built from
// the value's exact decimal expansion, by the rounding and layout rules alone.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "rt/number_form.h"

namespace {

// The digits between the sign place and the trailing space.
std::string reference_digits(float value) {
  const double magnitude = std::fabs(static_cast<double>(value));
  if (magnitude == 0) return "0";
  // A float is a double exactly, and the C library prints every digit of it
  // exactly: 120 places hold the whole expansion of the smallest subnormal.
  char text[200];
  std::snprintf(text, sizeof text, "%.120e", magnitude);
  std::string digits;
  const char* p = text;
  for (; *p != 'e'; ++p)
    if (*p != '.') digits += *p;
  int exponent = std::atoi(p + 1);  // of the first digit
  // Seven significant digits, the eighth rounding half up.
  std::string kept = digits.substr(0, 7);
  if (digits[7] >= '5') {
    int i = 6;
    while (i >= 0 && kept[static_cast<std::size_t>(i)] == '9')
      kept[static_cast<std::size_t>(i--)] = '0';
    if (i < 0) {
      kept = "1000000";
      ++exponent;
    } else {
      ++kept[static_cast<std::size_t>(i)];
    }
  }
  while (kept.size() > 1 && kept.back() == '0') kept.pop_back();
  const int n = static_cast<int>(kept.size());
  const int e = exponent - (n - 1);  // value = D x 10^e
  if (std::abs(e) <= 7 && n + e <= 7) {
    const int p_before = n + e;
    if (p_before >= n) return kept + std::string(static_cast<std::size_t>(e), '0');
    if (p_before > 0)
      return kept.substr(0, static_cast<std::size_t>(p_before)) + "." +
             kept.substr(static_cast<std::size_t>(p_before));
    return "." + std::string(static_cast<std::size_t>(-p_before), '0') + kept;
  }
  std::string out(1, kept[0]);
  if (n > 1) out += "." + kept.substr(1);
  const int x = e + n - 1;
  char tail[8];
  std::snprintf(tail, sizeof tail, "E%c%02d", x < 0 ? '-' : '+', std::abs(x));
  return out + tail;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  float value;
  std::memcpy(&value, data, sizeof value);
  // Only counts reach the screen; a value that is no number has no form to check.
  if (!std::isfinite(value)) return 0;
  const std::string expected =
      (std::signbit(value) && value != 0 ? "-" : " ") + reference_digits(value) + " ";
  const std::string got = rt::number_form(value);
  const std::string general = rt::number_form_general(value);
  if (got != expected || general != expected || got.size() > 14) {
    std::fprintf(stderr, "value %.9g: form \"%s\", general \"%s\", reference \"%s\"\n",
                 static_cast<double>(value), got.c_str(), general.c_str(), expected.c_str());
    std::abort();
  }
  return 0;
}
