/*
 * Builds the one-line messages and the help and version texts as strings; nothing here prints, so
 * the caller chooses where they go. File names enter messages through quoted() or shell_word(),
 * which share one byte test, printable_length(), so that raw control bytes do not reach a
 * terminal. The diagnostic joins the error text, the typed name that the call site points to and
 * the reason. The notes rebuild a path from its typed directory, or suggest a command the user can
 * paste into a shell. No state is kept between calls.
 */
#include "app/messages.h"

#include <cstdint>

#include "app/sites.h"
#include "app/version.h"
#include "rt/error_messages.h"

namespace app {

namespace {

// The length of the UTF-8 sequence at `i` of something a terminal prints,
// or 0 for a byte that must be escaped: a control byte, a C1 control, a
// byte that begins or continues no proper sequence.
std::size_t printable_length(std::string_view text, std::size_t i) {
  // Plain char may be signed, so bytes from 0x80 up are compared as unsigned values.
  const auto at = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  const std::uint8_t b = at(i);
  if (b < 0x20 || b == 0x7F) return 0;
  if (b < 0x80) return 1;
  std::size_t length = 0;
  // C0 and C1 could only begin overlong forms, and F5 and above would lie beyond U+10FFFF, so
  // neither starts a sequence here.
  if (b >= 0xC2 && b <= 0xDF)
    length = 2;
  else if (b >= 0xE0 && b <= 0xEF)
    length = 3;
  else if (b >= 0xF0 && b <= 0xF4)
    length = 4;
  else
    return 0;
  // A sequence cut off by the end of the text is refused before the loop reads its later bytes.
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k)
    if ((at(i + k) & 0xC0) != 0x80) return 0;
  if (b == 0xC2 && at(i + 1) < 0xA0) return 0;  // U+0080 to U+009F
  return length;
}

void append_escape(std::string& out, std::uint8_t b) {
  switch (b) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\v':
      out += "\\v";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\r':
      out += "\\r";
      return;
    default:
      // Three octal digits, with leading zeros: 0xE9 gives 3, 5 and 1, written \351.
      out += '\\';
      out += static_cast<char>('0' + (b >> 6));
      out += static_cast<char>('0' + ((b >> 3) & 7));
      out += static_cast<char>('0' + (b & 7));
  }
}

// Steps by whole sequences, since a continuation byte judged on its own would count as needing an
// escape.
bool needs_escape(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = printable_length(text, i);
    if (length == 0) return true;
    i += length;
  }
  return false;
}

std::string single_quoted(std::string_view text) {
  std::string out = "'";
  // True while the output stands inside an open '...' run. Each escape closes that run and brings
  // its own $'...', and the next ordinary character opens a new one: a, newline, b becomes
  // 'a'$'\n''b'.
  bool open = true;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = printable_length(text, i);
    if (length == 0) {
      if (open) out += '\'';
      open = false;
      out += "$'";
      append_escape(out, static_cast<std::uint8_t>(text[i]));
      out += '\'';
      // Only the one refused byte is consumed, so the bytes after it are judged afresh.
      ++i;
      continue;
    }
    if (text[i] == '\'') {
      // A quote cannot stand inside '...': an open run is closed, \' added and the run reopened,
      // so it's becomes 'it'\''s'. Outside a run \' is enough.
      out += open ? "'\\''" : "\\'";
    } else {
      if (!open) out += '\'';
      open = true;
      out.append(text.substr(i, length));
    }
    i += length;
  }
  if (open) out += '\'';
  // A name that began with an escape opened with a quote pair that says nothing.
  if (out.size() > 2 && out.compare(0, 2, "''") == 0) out.erase(0, 2);
  return out;
}

// The rule a refused name broke, in a short clause.
std::string rule_clause(const rt::Cause& cause) {
  switch (cause.rule) {
    case rt::NameRule::none:
      return {};
    case rt::NameRule::too_long:
      return "longer than 129 characters";
    case rt::NameRule::forbidden_character:
      return "8.3 names cannot hold " + quoted(std::string_view(&cause.character, 1));
    case rt::NameRule::dot_part:
      return "a name part begins with a dot";
    case rt::NameRule::second_dot:
      return "a second dot in one name part";
    case rt::NameRule::long_before_dot:
      return "more than 8 characters before the dot";
    case rt::NameRule::above_root:
      return "'..' goes above the root";
    case rt::NameRule::wildcard:
      return "a wildcard ('*' or '?') in the last part";
    case rt::NameRule::split_character:
      return "its cut to 8.3 would split a character";
  }
  return {};
}

// The file that the call at `site` was working on.
const std::string* file_of(std::uint16_t site, const Names& typed) {
  // The result points into `typed`, and is null for a site that belongs to neither file.
  switch (site) {
    case kSiteOpenInput:
    case kSiteEndTest:
    case kSiteReadLine:
    case kSiteCloseInput:
      return &typed.input;
    case kSiteOpenOutput:
    case kSiteWriteKey:
    case kSiteWriteText:
    case kSiteCloseOutput:
      return &typed.output;
    default:
      return nullptr;
  }
}

// Where the last part of a typed name begins: after its last separator, or
// after a drive.
std::size_t last_part_start(std::string_view typed) {
  // C:\A\B gives 5 and C:FOO gives 2; a name with neither separator nor drive gives 0.
  const std::size_t separator = typed.find_last_of("/\\");
  if (separator != std::string_view::npos) return separator + 1;
  return typed.size() >= 2 && typed[1] == ':' ? 2 : 0;
}

}  // namespace

std::string quoted(std::string_view name) {
  if (!needs_escape(name) && name.find('\'') != std::string_view::npos &&
      name.find_first_of("\"$`\\!") == std::string_view::npos)
    return std::string(1, '"').append(name).append(1, '"');
  return single_quoted(name);
}

std::string shell_word(std::string_view name) {
  // Left bare, an empty name would vanish from the command line instead of standing as an
  // argument.
  if (name.empty()) return "''";
  for (char c : name) {
    // Explicit ranges keep the choice independent of the locale; a byte outside ASCII always sends
    // the name to quoted().
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       std::string_view("%+,-./:=@_").find(c) != std::string_view::npos;
    if (!plain) return quoted(name);
  }
  return std::string(name);
}

std::vector<std::string> diagnostic_lines(const rt::Raised& raised, const Names& typed) {
  const rt::Cause& cause = raised.cause;
  std::string line = "korvanel: ";
  line += rt::message_text(raised.code);
  line += " (error " + std::to_string(raised.code) + ")";
  const std::string* name = file_of(raised.site, typed);
  if (name != nullptr && !name->empty()) line += ": " + quoted(*name);
  // A reason already given in words wins over the clause for the naming rule; when both are empty
  // the line ends after the name.
  const std::string why = cause.reason.empty() ? rule_clause(cause) : cause.reason;
  if (!why.empty()) line += ": " + why;
  if (cause.create_first && name != nullptr)
    line += "; to write it, create it first (: > " + shell_word(*name) +
            ") or write to an 8.3 name and rename it";
  return {line};
}

std::string cut_note(std::string_view typed, std::string_view created_part) {
  // The directory is kept as typed and only the last part replaced: out/longfilename.txt with
  // LONGFILE.TXT gives out/LONGFILE.TXT.
  std::string created(typed.substr(0, last_part_start(typed)));
  created += created_part;
  return "korvanel: note: " + quoted(typed) + " was created as " + quoted(created) +
         " (new file names are cut to 8.3)";
}

std::string overwrite_note(std::string_view typed, std::string_view reached_part) {
  std::string reached(typed.substr(0, last_part_start(typed)));
  reached += reached_part;
  return "korvanel: note: " + quoted(typed) + " was written to the existing file " +
         quoted(reached) + " (file names are cut to 8.3)";
}

std::string ignored_note(const std::vector<std::string>& ignored) {
  std::string words;
  for (const std::string& name : ignored) {
    if (!words.empty()) words += ' ';
    words += quoted(name);
  }
  // The count picks the verb only; an empty list would still yield a line, so whether to call is
  // decided outside.
  return "korvanel: note: " + words + (ignored.size() == 1 ? " was" : " were") +
         " ignored: only the first two names count";
}

std::string lf_only_note(const LfOnlyInput& input) {
  std::string line = "korvanel: note: " + quoted(input.typed) +
                     " has no CR line ends, so it was read as one line; ";
  std::string_view path = input.host_path;
  // Names below these are no place for a copy: /dev/stdin's copy is nowhere.
  const bool system_name = path.starts_with("/dev/") || path.starts_with("/proc/");
  // Without a regular file that a copy can stand beside, the advice is a pipe that converts the
  // input and hands it to the program as /dev/stdin.
  if (!input.regular || system_name || path.empty()) {
    const bool standard_input =
        path == "/dev/stdin" || path == "/dev/fd/0" || path == "/proc/self/fd/0";
    line += "convert it on the way in: sed 's/$/\\r/'";
    // Whatever fed standard input feeds sed in its place.
    if (!standard_input) line += " < " + shell_word(path.empty() ? input.typed : path);
    return line + " | korvanel /dev/stdin " + shell_word(input.output);
  }
  // A Linux path, not the typed 8.3 one, so that sed finds the file; a
  // name that begins with '-' keeps its './', or sed takes it for options.
  if (path.starts_with("./") && path.size() > 2 && path[2] != '-') path.remove_prefix(2);
  // The converted copy beside it: the same name with the extension .dos.
  const std::size_t slash = path.rfind('/');
  // The first dot of the last part is sought, so in/list.v1.txt becomes in/list.dos. Starting
  // after the slash keeps a dot in a directory name, or in a leading ./, from cutting the path.
  // With no dot the whole path is kept.
  const std::size_t dot = path.find('.', slash == std::string_view::npos ? 0 : slash + 1);
  std::string converted(path.substr(0, dot));
  // For .hidden or dir/.hidden nothing of the name stands before the dot, so the full path is kept
  // and becomes .hidden.dos or dir/.hidden.dos.
  if (dot == 0 || converted.ends_with('/')) converted = path;  // a name that is all extension
  converted += ".dos";
  // The shell empties the target of > before sed reads, so the copy must never share the input's
  // path: list.dos is converted to list.dos.dos.
  if (converted == path) converted = std::string(path) + ".dos";
  return line + "convert it first: sed 's/$/\\r/' " + shell_word(path) + " > " +
         shell_word(converted);
}

// The text is written out as it stands, so it carries its own final newline. The exit statuses
// repeat what the program entry returns, such as 70 for an internal failure, and have to change
// together with it.
std::string help_text() {
  return "Usage: korvanel INPUTFILE OUTPUTFILE\n"
         "  or:  korvanel --help | --version\n"
         "Reads the column-formatted listing INPUTFILE, whose lines end with CR, and\n"
         "writes to OUTPUTFILE, for every entry, its key (columns 1 to 31 of the key\n"
         "line) and the first text from column 32 on, each line ended by CR LF.\n"
         "\n"
         "Exit status: 0 when done; 2 when a file name is missing; the error number\n"
         "after an error report (53 file not found, 64 bad file name, 61 disk full,\n"
         "...); 128+N when stopped by signal N; 70 after an internal failure.\n"
         "\n"
         "See korvanel(1) for the details and, to report a fault, REPORTING BUGS there.\n";
}

std::string version_text() {
  return "korvanel " + std::string(kVersion) +
         "\n"
         "Copyright (c) the KORVANEL developers.\n"
         "Released under the MIT licence: you may use, copy, change and share it.\n"
         "There is NO WARRANTY, to the extent permitted by law.\n";
}

}  // namespace app
