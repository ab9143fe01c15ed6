// The printed form of a single-precision number: a sign place, up to seven
// significant digits in plain or exponent form, and one trailing space.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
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

  PlainText of(float value) {
    if (kind_ == Kind::plain && value == last_ + 1.0f && value < 10000000.0f) {
      step_plain(unpacked_, digit_count_);
      length_ = write_plain(form(), unpacked_, digit_count_);
      last_ = value;
      return held();
    }
    return of_other(value);
  }
  // Whether the forms of the `lines` counts after `value` are plain ones that
  // plain_forms carries on in place.
  bool plain_run(float value, std::uint32_t lines) const {
    return kind_ == Kind::plain && value == last_ &&
           static_cast<double>(value) + lines < 10000000.0;
  }
  // Hands `put` the forms of the `lines` counts after the last one, in turn
  // (plain_run said so), each readable as a block of kReadable bytes.
  template <class Put>
  void plain_forms(std::uint32_t lines, Put put) {
    // Held here while `put` writes bytes: its stores cannot reach them, so
    // they stay in registers.
    std::uint64_t unpacked = unpacked_;
    int digit_count = digit_count_;
    char form[kReadable] = {' '};
    for (std::uint32_t i = 0; i < lines; ++i) {
      step_plain(unpacked, digit_count);
      put(Text(form, write_plain(form, unpacked, digit_count)));
    }
    unpacked_ = unpacked;
    digit_count_ = digit_count;
    length_ = write_plain(this->form(), unpacked_, digit_count_);
    last_ += static_cast<float>(lines);  // exact below ten million
  }
  // The last count, while plain_run holds: a whole number below ten million,
  // and its digits as step_plain holds them.
  std::uint32_t last_whole() const { return static_cast<std::uint32_t>(last_); }
  std::uint64_t last_digits() const { return unpacked_; }
  int last_digit_count() const { return digit_count_; }
  // Moves on by `lines` counts whose forms were put out elsewhere (plain_run
  // said so), to the one whose digits are `unpacked`.
  void skip_plain(std::uint32_t lines, std::uint64_t unpacked, int digit_count);
  PlainText prefix() const { return PlainText::made_plain({text_, prefix_length_}); }

  // The plain form's digits one count on, carried by arithmetic: each digit
  // is held in a byte of `unpacked`, the last digit in the lowest. Adding F6h
  // to every byte makes a digit that reaches ten carry into the next; a byte
  // that did not carry is left at F6h or more and loses it again.
  static void step_plain(std::uint64_t& unpacked, int& digit_count) {
    const std::uint64_t u = step_digits(unpacked);
    unpacked = u;
    // A carry out of the first digit is a new first digit, a 1.
    digit_count += static_cast<int>((u >> (8 * digit_count)) != 0);
  }
  static std::uint64_t step_digits(std::uint64_t unpacked) {
    constexpr std::uint64_t kSixes = 0xF6F6F6F6F6F6F6F6u;
    constexpr std::uint64_t kHighs = 0x8080808080808080u;
    const std::uint64_t u = unpacked + kSixes + 1;
    return u - ((u & kHighs) >> 7) * 0xF6;
  }
  // A whole number's digits as step_plain holds them; its digit count.
  static int unpack(std::uint32_t whole, std::uint64_t& unpacked);

  // The prefix and every form lie where a block of this many bytes can be
  // read from their start: copied whole, the tail past them not counted.
  static constexpr std::size_t kReadable = 32;
  // The longest form: a sign place, seven digits, a point, an exponent and a space.
  static constexpr std::size_t kLongest = 14;

 private:
  enum class Kind { other, plain, exponent };

  // Any count but the next plain one.
  PlainText of_other(float value);
  // The digits and the trailing space after the sign place at `form`; the
  // form's length.
  static std::size_t write_plain(char* form, std::uint64_t unpacked, int digit_count) {
    const int shift = 8 * digit_count;
    const std::uint64_t ascii =
        unpacked | (0x3030303030303030u & ((std::uint64_t{1} << shift) - 1));
    const std::uint64_t text =
        (__builtin_bswap64(ascii) >> (64 - shift)) | (std::uint64_t{' '} << shift);
    std::memcpy(form + 1, &text, sizeof text);
    return static_cast<std::size_t>(digit_count) + 2;
  }
  // The form made afresh, with what the next counts need to carry it on in place.
  PlainText anew(float value);
  // The exponent form's seven digits one step on, written out again.
  void next_exponent_form();
  // Where the number's text begins, right after the prefix.
  char* form() { return text_ + prefix_length_; }
  PlainText held() const { return PlainText::made_plain({text_ + prefix_length_, length_}); }

  static constexpr std::size_t kPrefixRoom = 32;
  static_assert(kPrefixRoom <= kReadable, "the prefix is read as one block");

  float last_ = std::numeric_limits<float>::quiet_NaN();
  Kind kind_ = Kind::other;
  std::uint32_t whole_ = 0;                  // the count, while it is a whole number held here
  std::uint32_t next_change_ = 0;            // exponent form: the count at which its digits move on
  char digits_[7] = {};                      // exponent form: the seven rounded digits, zeros kept
  std::uint64_t unpacked_ = 0;               // plain form: a digit a byte, the last in the lowest
  int digit_count_ = 0;                      // plain form: at most seven
  char text_[kPrefixRoom + kReadable] = {};  // the prefix, then the form
  std::size_t prefix_length_ = 0;
  std::size_t length_ = 0;
};

}  // namespace rt
