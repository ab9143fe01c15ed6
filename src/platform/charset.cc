#include "platform/charset.h"

#include <langinfo.h>
#include <locale.h>

#include <array>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "platform/cp437.h"

namespace platform {

namespace {

constexpr auto npos = std::string_view::npos;

// The DEC special graphics character that shows each glyph it has, as
// characters of the same shape in code page 437 order. Double and mixed
// lines are drawn single: the set has no others.
constexpr std::pair<std::u32string_view, char> kDecGraphics[] = {
    {U"─═", 'q'},   {U"│║", 'x'},   {U"┌╒╓╔", 'l'}, {U"┐╕╖╗", 'k'}, {U"└╘╙╚", 'm'},
    {U"┘╛╜╝", 'j'}, {U"├╞╟╠", 't'}, {U"┤╡╢╣", 'u'}, {U"┬╤╥╦", 'w'}, {U"┴╧╨╩", 'v'},
    {U"┼╪╫╬", 'n'}, {U"▒", 'a'},    {U"°", 'f'},    {U"±", 'g'},    {U"≤", 'y'},
    {U"≥", 'z'},    {U"π", '{'},    {U"£", '}'},    {U"·", '~'},
};

// 0 where the set has nothing of the glyph's shape.
char dec_graphics(char32_t cp) {
  for (const auto& [glyphs, dec] : kDecGraphics)
    if (glyphs.find(cp) != npos) return dec;
  return 0;
}

// Whether the terminal's own set shows the code point as itself, as one byte.
bool in_charset(Charset charset, char32_t cp) {
  if (cp >= 0x20 && cp < 0x7F) return true;
  if (charset == Charset::kAscii || cp < 0xA0 || cp > 0xFF) return false;
  // The places Latin-9 gave to other letters and the euro sign.
  if (charset == Charset::kLatin9 && std::u32string_view(U"¤¦¨´¸¼½¾").find(cp) != npos)
    return false;
  return true;
}

struct FormTable {
  std::array<char, 256> byte{};
  std::array<bool, 256> graphics{};
  std::array<char, 256> plain{};
  explicit FormTable(Charset charset) {
    for (int code = 0; code < 256; ++code) {
      const char32_t cp = cp437_code_point(static_cast<std::uint8_t>(code));
      const char dec = dec_graphics(cp);
      if (in_charset(charset, cp)) {
        byte[code] = static_cast<char>(cp);
      } else if (dec != 0) {
        byte[code] = dec;
        graphics[code] = true;
      } else {
        byte[code] = '?';
      }
      if (dec == 'q')
        plain[code] = '-';
      else if (dec == 'x')
        plain[code] = '|';
      else if (dec != 0 && std::string_view("jklmntuvw").find(dec) != npos)
        plain[code] = '+';
      else
        plain[code] = graphics[code] ? '?' : byte[code];
    }
  }
};

const FormTable& forms(Charset charset) {
  static const FormTable latin1(Charset::kLatin1);
  static const FormTable latin9(Charset::kLatin9);
  static const FormTable ascii(Charset::kAscii);
  switch (charset) {
    case Charset::kLatin1:
      return latin1;
    case Charset::kLatin9:
      return latin9;
    default:
      return ascii;
  }
}

Charset charset_named(std::string_view codeset) {
  std::string folded;
  for (char ch : codeset) {
    if (ch == '-' || ch == '_') continue;
    folded += (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch + 32) : ch;
  }
  if (folded == "utf8") return Charset::kUtf8;
  if (folded == "iso88591") return Charset::kLatin1;
  if (folded == "iso885915") return Charset::kLatin9;
  return Charset::kAscii;
}

// The locale the environment names for character types, as setlocale reads it.
std::string_view named_locale() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return "C";
}

}  // namespace

Charset locale_charset() {
  // A locale object of its own: the process's locale stays "C" for the rest.
  if (locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr))) {
    const Charset charset = charset_named(nl_langinfo_l(CODESET, locale));
    freelocale(locale);
    return charset;
  }
  // Not installed here; the terminal still takes what the name says.
  std::string_view name = named_locale();
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return Charset::kAscii;
  name.remove_prefix(dot + 1);
  return charset_named(name.substr(0, name.find('@')));
}

GlyphForm glyph_form(Charset charset, std::uint8_t code) {
  if (charset == Charset::kUtf8) return {cp437_utf8(code), false};
  const FormTable& table = forms(charset);
  return {std::string_view(&table.byte[code], 1), table.graphics[code]};
}

std::string_view plain_glyph(Charset charset, std::uint8_t code) {
  if (charset == Charset::kUtf8) return cp437_utf8(code);
  return std::string_view(&forms(charset).plain[code], 1);
}

void GlyphWriter::put(std::string& out, std::uint8_t code) {
  const GlyphForm form = glyph_form(charset_, code);
  if (form.graphics != graphics_) {
    out += form.graphics ? "\x1b(0" : "\x1b(B";
    graphics_ = form.graphics;
  }
  out += form.bytes;
}

void GlyphWriter::end(std::string& out) {
  if (!graphics_) return;
  out += "\x1b(B";
  graphics_ = false;
}

}  // namespace platform
