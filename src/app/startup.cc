/*
 * Draws the fixed banner box and turns the program's arguments into an input and an output name.
 * read_command_line joins the arguments into one text, trims it and splits it at single spaces,
 * unless one of the first two holds a blank and is taken whole. show_name then prints a name into
 * the box, so its column and width depend on the layout that banner_lines builds.
 */
#include "app/startup.h"

#include <algorithm>

namespace app {

namespace {

std::string box_rule(char left, char right) {
  std::string line(1, left);
  line.append(77, '\xC4');
  line += right;
  return line;
}

// The text may hold at most 77 bytes: the subtraction is unsigned, and a longer text would wrap
// the padding to a huge count. The title line has exactly 77 and gets none.
std::string box_text(std::string_view text) {
  std::string line(1, '\xB3');
  line += text;
  line.append(77 - text.size(), ' ');
  line += '\xB3';
  return line;
}

}  // namespace

const std::array<std::string, 7>& banner_lines() {
  static const std::array<std::string, 7> lines = {
      box_rule('\xDA', '\xBF'),
      box_text("*************** KORVANEL - First line text extraction utility ***************"),
      box_text(" Version 1.02"),
      box_rule('\xC3', '\xB4'),
      box_text(" Input file  :"),
      box_text(" Output file :"),
      box_rule('\xC0', '\xD9'),
  };
  return lines;
}

std::vector<std::string> program_arguments(int argc, const char* const* argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  return arguments;
}

std::string command_line_text(const std::vector<std::string>& arguments) {
  std::string text;
  // An empty argument still adds its separator: a, empty, b becomes a and b with two spaces
  // between, which the split reads as an empty output name.
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) text += ' ';
    text += arguments[i];
  }
  return text;
}

std::string form_command_tail(std::string_view command_line, bool upper) {
  std::size_t start = 0;
  while (start < command_line.size() && command_line[start] == ' ') ++start;
  std::string tail;
  for (std::size_t i = start; i < command_line.size(); ++i) {
    char ch = command_line[i];
    if (ch == '\r' || ch == '\0') break;
    tail += upper ? rt::upper_case(ch) : ch;
  }
  return tail;
}

Names split_command_tail(std::string_view tail) {
  Names names;
  std::size_t pos = 0;
  while (pos < tail.size() && tail[pos] != ' ') names.input += tail[pos++];
  // Without a space in the tail this leaves pos one past the size, which the next loop's test
  // still handles.
  ++pos;  // exactly one separator
  while (pos < tail.size() && tail[pos] != ' ') names.output += tail[pos++];
  return names;
}

CommandLine read_command_line(const std::vector<std::string>& arguments) {
  const std::size_t named = std::min<std::size_t>(arguments.size(), 2);
  bool quoted = false;
  for (std::size_t i = 0; i < named; ++i) quoted |= arguments[i].find(' ') != std::string::npos;
  CommandLine command;
  if (!quoted) {
    command.typed = split_command_tail(form_command_tail(command_line_text(arguments), false));
  } else {
    // Joining would split a quoted name in two and open the wrong files.
    auto whole = [](const std::string& argument) {
      return argument.substr(0, argument.find('\r'));
    };
    // A blank was found, so there is at least one argument here.
    command.typed.input = whole(arguments[0]);
    if (named == 2) command.typed.output = whole(arguments[1]);
  }
  // Upper case leaves the blanks where they are: the same split either way.
  command.shown = {rt::upper_case(command.typed.input), rt::upper_case(command.typed.output)};

  // Unquoted names are words of the joined text, where empty arguments before
  // them are only leading spaces.
  std::size_t first = 0;
  while (!quoted && first < arguments.size() && arguments[first].empty()) ++first;
  // For A B C the scan starts at index 2, with C; one empty argument in front moves the start to
  // 3.
  for (std::size_t i = first + 2; i < arguments.size(); ++i)
    if (!arguments[i].empty()) command.ignored.push_back(arguments[i]);
  return command;
}

void show_name(rt::Screen& screen, std::string_view name, int row) {
  // The label's colon stands in column 15 and the right border in column 79, so 62 characters from
  // column 17 end at 78, just inside the box.
  screen.place_cursor(row, 17);
  screen.print(name.substr(0, 62), false);
}

}  // namespace app
