#include "platform/charset.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace platform {
namespace {

// Sets the locale variables for one case and puts the test's own back after.
class LocaleVariables {
 public:
  LocaleVariables() {
    for (int i = 0; i < 3; ++i)
      if (const char* value = std::getenv(kNames[i])) saved_[i] = value;
  }
  ~LocaleVariables() {
    for (int i = 0; i < 3; ++i) set(i, saved_[i]);
  }
  void set_all(const char* all, const char* ctype, const char* lang) {
    set(0, all ? std::optional<std::string>(all) : std::nullopt);
    set(1, ctype ? std::optional<std::string>(ctype) : std::nullopt);
    set(2, lang ? std::optional<std::string>(lang) : std::nullopt);
  }

 private:
  static constexpr const char* kNames[3] = {"LC_ALL", "LC_CTYPE", "LANG"};
  static void set(int i, const std::optional<std::string>& value) {
    if (value)
      ::setenv(kNames[i], value->c_str(), 1);
    else
      ::unsetenv(kNames[i]);
  }
  std::optional<std::string> saved_[3];
};

// LC_ALL over LC_CTYPE over LANG, as the C library reads them; a locale that
// is not installed is taken by its name's codeset.
TEST(LocaleCharset, ChosenFromTheLocaleTheEnvironmentNames) {
  struct Case {
    const char* all;
    const char* ctype;
    const char* lang;
    Charset want;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, Charset::kAscii},
      {"C", nullptr, nullptr, Charset::kAscii},
      {"POSIX", nullptr, "C.UTF-8", Charset::kAscii},
      {"C.UTF-8", nullptr, nullptr, Charset::kUtf8},
      {nullptr, "C.UTF-8", "C", Charset::kUtf8},
      {"", "", "C.UTF-8", Charset::kUtf8},
      {"C", nullptr, "C.UTF-8", Charset::kAscii},
      // Not installed on a test machine, judged by the name.
      {nullptr, nullptr, "xx_XX.ISO-8859-1", Charset::kLatin1},
      {nullptr, "xx_XX.iso88591", nullptr, Charset::kLatin1},
      {"xx_XX.ISO-8859-15@euro", nullptr, nullptr, Charset::kLatin9},
      {"xx_XX.utf8", nullptr, nullptr, Charset::kUtf8},
      {"xx_XX.eucJP", nullptr, nullptr, Charset::kAscii},
      {"xx_XX", nullptr, nullptr, Charset::kAscii},
  };
  LocaleVariables variables;
  for (const Case& c : cases) {
    variables.set_all(c.all, c.ctype, c.lang);
    EXPECT_EQ(locale_charset(), c.want) << (c.all ? c.all : "-") << " " << (c.ctype ? c.ctype : "-")
                                        << " " << (c.lang ? c.lang : "-");
  }
}

}  // namespace
}  // namespace platform
