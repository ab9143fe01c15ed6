// What a terminal that is not UTF-8 is sent for each code page 437 glyph.
// The character set is the locale's (LC_ALL, LC_CTYPE, LANG), read once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

enum class Charset {
  kUtf8,
  kLatin1,  // ISO-8859-1
  kLatin9,  // ISO-8859-15: Latin-1 with eight places given to other letters
  kAscii,   // anything else: only the 95 printable ASCII characters are trusted
};

// The character set of the locale the environment names. A locale that is
// not installed is judged by its name's codeset.
Charset locale_charset();

// One glyph's form in `charset`: the bytes, and whether they are to be shown
// from the DEC special graphics set (ESC ( 0) rather than the usual one.
struct GlyphForm {
  std::string_view bytes;
  bool graphics = false;
};
GlyphForm glyph_form(Charset charset, std::uint8_t code);

// The same for a terminal that takes no escape sequence: line drawing as
// + - |, everything else as glyph_form gives it without graphics, or ?.
std::string_view plain_glyph(Charset charset, std::uint8_t code);

// Appends glyphs to a terminal's output, switching between the DEC graphics
// set and the usual one only where the glyphs need it.
class GlyphWriter {
 public:
  explicit GlyphWriter(Charset charset) : charset_(charset) {}
  Charset charset() const { return charset_; }
  void put(std::string& out, std::uint8_t code);
  // Back to the usual set, so that nothing after the program's bytes is
  // shown from the graphics set.
  void end(std::string& out);
  // Bytes appended since the last end were thrown away unsent.
  void discarded() { graphics_ = false; }
  // Bytes may have been lost: the terminal may still be in either set.
  void forget() { graphics_ = charset_ != Charset::kUtf8; }

 private:
  Charset charset_;
  bool graphics_ = false;
};

}  // namespace platform
