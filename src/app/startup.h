// The start-up screen and the command line.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "rt/screen.h"

namespace app {

// The seven lines of the banner box, in code page 437.
const std::array<std::string, 7>& banner_lines();

// The program's arguments after its own name.
std::vector<std::string> program_arguments(int argc, const char* const* argv);

// The command line text from the program's arguments: joined with single spaces.
std::string command_line_text(const std::vector<std::string>& arguments);

// Leading spaces skipped, cut at the first CR or NUL, a-z made upper case.
// With `upper` false the letters keep the user's case: the same positions, for
// finding and creating files as the user spelled them.
std::string form_command_tail(std::string_view command_line, bool upper = true);

struct Names {
  std::string input;
  std::string output;
};
Names split_command_tail(std::string_view tail);

// The command line, formed once from the program's arguments. Without a blank
// in the first two arguments the names are the split of the command tail of the
// joined text; an argument that holds a blank is one name by itself, blank
// included, as the shell quoted it.
struct CommandLine {
  Names typed;  // in the user's letter case: the files are found and created so
  Names shown;  // made upper case, as the box and the not-found line show them
  // What the command line holds after the two names, word by word, as typed.
  std::vector<std::string> ignored;
};
CommandLine read_command_line(const std::vector<std::string>& arguments);

// Writes the first 62 characters of `name` into its row of the box.
void show_name(rt::Screen& screen, std::string_view name, int row);

inline constexpr std::string_view kUsageLine1 = "ERROR: incorrect or missing filenames";
inline constexpr std::string_view kUsageLine2 = "use KORVANEL <inputfile> <outputfile>";

}  // namespace app
