#include "rt/number_form.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace rt {

namespace {

void append_digits(std::string& out, long digits) {
  char buf[16];
  const int n = std::snprintf(buf, sizeof buf, "%ld", digits);
  out.append(buf, static_cast<std::size_t>(n));
}

}  // namespace

std::string number_form_general(float value) {
  std::string out(1, value < 0 ? '-' : ' ');
  const double magnitude = std::fabs(static_cast<double>(value));
  if (magnitude == 0) return out + "0 ";
  if (!std::isfinite(magnitude)) return out + (std::isnan(magnitude) ? "NaN " : "INF ");

  // glibc prints the exact binary value, so the first eight digits are exact.
  char expansion[64];
  std::snprintf(expansion, sizeof expansion, "%.30e", magnitude);
  long digits = expansion[0] - '0';
  for (int i = 2; i <= 7; ++i) digits = digits * 10 + (expansion[i] - '0');
  int exponent10 = std::atoi(std::strchr(expansion, 'e') + 1);
  if (expansion[8] >= '5') ++digits;
  if (digits == 10000000) {
    digits = 1000000;
    ++exponent10;
  }
  int e = exponent10 - 6;
  while (digits % 10 == 0 && digits >= 10) {
    digits /= 10;
    ++e;
  }
  std::string d;
  append_digits(d, digits);
  const int n = static_cast<int>(d.size());

  if (std::abs(e) <= 7 && n + e <= 7) {
    const int p = n + e;
    if (p >= n) {
      out += d;
      out.append(static_cast<std::size_t>(e), '0');
    } else if (p > 0) {
      out.append(d, 0, static_cast<std::size_t>(p));
      out += '.';
      out.append(d, static_cast<std::size_t>(p));
    } else {
      out += '.';
      out.append(static_cast<std::size_t>(-p), '0');
      out += d;
    }
  } else {
    out += d[0];
    if (n > 1) {
      out += '.';
      out.append(d, 1);
    }
    const int x = e + n - 1;
    out += 'E';
    out += x < 0 ? '-' : '+';
    const int ax = std::abs(x);
    out += static_cast<char>('0' + ax / 10);
    out += static_cast<char>('0' + ax % 10);
  }
  out += ' ';
  return out;
}

std::string number_form(float value) {
  // Whole numbers below ten million print as their plain digits.
  const float magnitude = std::fabs(value);
  if (magnitude < 10000000.0f && static_cast<float>(static_cast<long>(magnitude)) == magnitude) {
    static constexpr char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    char buf[12];
    char* p = buf + sizeof buf;
    *--p = ' ';
    auto whole = static_cast<unsigned>(magnitude);
    while (whole >= 10) {
      const unsigned pair = whole % 100 * 2;
      whole /= 100;
      *--p = kPairs[pair + 1];
      *--p = kPairs[pair];
    }
    // The leading digit, unless the pairs took every digit (zero has one).
    if (whole > 0 || p == buf + sizeof buf - 1) *--p = static_cast<char>('0' + whole);
    *--p = value < 0 ? '-' : ' ';
    return std::string(p, static_cast<std::size_t>(buf + sizeof buf - p));
  }
  return number_form_general(value);
}

namespace {

// Counts from here on print in exponent form; the count stops growing at the last.
constexpr float kFirstExponentCount = 10000000.0f;
constexpr float kLastCount = 16777216.0f;

}  // namespace

CountForm::CountForm(PlainText prefix)
    : prefix_length_(std::min(prefix.text().size(), kPrefixRoom)) {
  prefix.text().copy(text_, prefix_length_);
}

int CountForm::unpack(std::uint32_t whole, std::uint64_t& unpacked) {
  unpacked = 0;
  int digit_count = 0;
  do {
    unpacked |= static_cast<std::uint64_t>(whole % 10) << (8 * digit_count);
    whole /= 10;
    ++digit_count;
  } while (whole > 0);
  return digit_count;
}

void CountForm::skip_plain(std::uint32_t lines, std::uint64_t unpacked, int digit_count) {
  last_ += static_cast<float>(lines);  // exact below ten million
  unpacked_ = unpacked;
  digit_count_ = digit_count;
  length_ = write_plain(form(), unpacked_, digit_count_);
}

PlainText CountForm::of_other(float value) {
  // A count that no longer grows keeps the text it has.
  if (value == last_) return held();
  if (kind_ == Kind::exponent && value == last_ + 1.0f) {
    // Seven digits rounded from eight: the form moves on where the last digit reaches 5.
    last_ = value;
    if (++whole_ == next_change_) next_exponent_form();
    return held();
  }
  return anew(value);
}

void CountForm::next_exponent_form() {
  next_change_ += 10;
  int i = 6;
  while (digits_[i] == '9') digits_[i--] = '0';
  ++digits_[i];  // below 2^24 the first digit never carries
  int used = 7;  // trailing zeros are not printed
  while (used > 1 && digits_[used - 1] == '0') --used;
  char* p = form() + 1;
  *p++ = digits_[0];
  if (used > 1) {
    *p++ = '.';
    for (int k = 1; k < used; ++k) *p++ = digits_[k];
  }
  for (const char c : {'E', '+', '0', '7', ' '}) *p++ = c;
  length_ = static_cast<std::size_t>(p - form());
}

PlainText CountForm::anew(float value) {
  const std::string form = number_form(value);
  length_ = std::min(form.size(), sizeof text_ - kPrefixRoom);
  form.copy(this->form(), length_);
  last_ = value;
  kind_ = Kind::other;
  if (value >= 0.0f && value < kFirstExponentCount &&
      form.find_first_of(".E") == std::string::npos && form[0] == ' ') {
    kind_ = Kind::plain;
    digit_count_ = static_cast<int>(form.size()) - 2;
    unpacked_ = 0;
    for (int i = 1; i <= digit_count_; ++i)
      unpacked_ =
          unpacked_ << 8 | static_cast<std::uint64_t>(form[static_cast<std::size_t>(i)] - '0');
  } else if (value >= kFirstExponentCount && value <= kLastCount &&
             static_cast<float>(static_cast<std::uint32_t>(value)) == value) {
    // Eight digits, the last rounding the seventh: its digits, and the next
    // count whose last digit is 5.
    kind_ = Kind::exponent;
    whole_ = static_cast<std::uint32_t>(value);
    std::uint32_t rounded = (whole_ + 5) / 10;
    for (int i = 6; i >= 0; --i, rounded /= 10) digits_[i] = static_cast<char>('0' + rounded % 10);
    next_change_ = whole_ - whole_ % 10 + (whole_ % 10 < 5 ? 5 : 15);
  }
  return held();
}

}  // namespace rt
