#include "rt/number_form.h"

#include <gtest/gtest.h>

#include <cmath>

namespace rt {
namespace {

TEST(NumberForm, Table) {
  const std::pair<float, const char*> cases[] = {
      {1.0f, " 1 "},
      {0.0f, " 0 "},
      {-0.0f, " 0 "},
      {12.0f, " 12 "},
      {999999.0f, " 999999 "},
      {9999999.0f, " 9999999 "},
      {10000000.0f, " 1E+07 "},
      {10000001.0f, " 1E+07 "},
      {10000004.0f, " 1E+07 "},
      {10000005.0f, " 1.000001E+07 "},
      {10000095.0f, " 1.00001E+07 "},
      {12345678.0f, " 1.234568E+07 "},
      {16777215.0f, " 1.677722E+07 "},
      {16777216.0f, " 1.677722E+07 "},
      {0.1f, " .1 "},
      {0.0012f, " .0012 "},
      {0.0000001f, " .0000001 "},
      {0.00000001f, " 1E-08 "},
      {0.001234567f, " 1.234567E-03 "},
      {-1.5f, "-1.5 "},
      {-7.0f, "-7 "},
      {-16777216.0f, "-1.677722E+07 "},
      {1.5e20f, " 1.5E+20 "},
      {123.25f, " 123.25 "},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(number_form(value), text) << value;
    EXPECT_EQ(number_form_general(value), text) << value;
  }
}

TEST(NumberForm, WholeNumberShortcutMatchesGeneralRoute) {
  for (float v = 0; v < 20000; v += 1) ASSERT_EQ(number_form(v), number_form_general(v)) << v;
  for (float v = 9999000; v < 10001000; v += 1)
    ASSERT_EQ(number_form(v), number_form_general(v)) << v;
  for (float v = -3000; v < 0; v += 1) ASSERT_EQ(number_form(v), number_form_general(v)) << v;
}

TEST(NumberForm, CountStopsAtTwoToThe24th) {
  float count = 16777215.0f;
  count += 1.0f;
  count += 1.0f;
  EXPECT_EQ(count, 16777216.0f);
  EXPECT_EQ(number_form(count), " 1.677722E+07 ");
}

TEST(NumberForm, NeverLongerThanFourteen) {
  for (float v : {-1.234567e-30f, -3.4028235e38f, -1.17549435e-38f, -0.001234567f})
    EXPECT_LE(number_form(v).size(), 14u) << v;
}

// Counted on in place, the forms are those formed anew: through every carry
// of the plain digits, into the exponent forms from ten million on and through
// the carries of their rounded digits, up to where the count stops growing
// and past it, and after values out of turn.
TEST(CountForm, EqualsTheNumberForm) {
  struct Run {
    float first;
    float last;
    int calls_past;  // calls once the count no longer grows
  };
  const Run runs[] = {
      {0.0f, 1200.0f, 0},
      {99990.0f, 100010.0f, 0},
      {999990.0f, 1000010.0f, 0},
      {9999000.0f, 10200000.0f, 0},  // the first exponent forms: 1E+07, 1.000001E+07, ...
      {10999980.0f, 11000030.0f, 0},
      {12999990.0f, 13000120.0f, 0},
      {16700000.0f, 16777216.0f, 5},
      {16777215.0f, 16777216.0f, 3},
      // Exponent forms begun out of turn, at each place of the last digit.
      {10000004.0f, 10000030.0f, 0},
      {10000005.0f, 10000030.0f, 0},
      {10000009.0f, 10000030.0f, 0},
      {16777216.0f, 16777216.0f, 2},
  };
  // Held after a prefix, the forms are the same and follow it directly.
  CountForm plain;
  CountForm prefixed(PlainText("lines processed = "));
  for (CountForm* count : {&plain, &prefixed}) {
    const auto form_of = [&](float value) {
      const Text form = count->of(value).text();
      const Text prefix = count->prefix().text();
      EXPECT_EQ(prefix, count == &plain ? "" : "lines processed = ");
      EXPECT_EQ(prefix.data() + prefix.size(), form.data());
      return std::string(form);
    };
    for (const Run& run : runs) {
      float value = run.first;
      for (;; value += 1.0f) {
        ASSERT_EQ(form_of(value), number_form(value)) << value;
        if (value == run.last) break;
      }
      for (int i = 0; i < run.calls_past; ++i) {
        value += 1.0f;  // a float stops counting at 2^24
        ASSERT_EQ(value, 16777216.0f);
        ASSERT_EQ(form_of(value), " 1.677722E+07 ");
      }
    }
    for (const float value : {5.0f, 3.0f, 4.0f, 4.0f, 4.5f, 5.5f, -2.0f, -1.0f, 0.0f, 1.0f, 0.5f,
                              1.5f, 9.0f, 10.0f, 12345678.0f, 12345679.0f, 16777217.0f, -1.0f})
      EXPECT_EQ(form_of(value), number_form(value)) << value;
  }
}

}  // namespace
}  // namespace rt
