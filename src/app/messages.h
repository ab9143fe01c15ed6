// What the program says outside its screen: the lines for standard error and
// the texts of --help and --version, in the words of a Linux tool.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/startup.h"
#include "rt/error_codes.h"

namespace app {

inline constexpr std::string_view kUsageMessage =
    "korvanel: two file names are needed; see 'korvanel --help'";

// `name` in single quotes as the GNU tools quote a file name in a message:
// a quote inside is escaped, a control byte or a byte that is no UTF-8 is
// written as $'\n' or $'\351', so that it never reaches the terminal raw.
std::string quoted(std::string_view name);
// The same, but left bare when the shell takes it as one word as it is.
std::string shell_word(std::string_view name);

// The lines for standard error after a run that ended with the report of
// `raised`; `typed` are the two names as the user typed them.
std::vector<std::string> diagnostic_lines(const rt::Raised& raised, const Names& typed);

// A new output file was made under the name `created_part` in place of the
// last part of `typed`.
std::string cut_note(std::string_view typed, std::string_view created_part);
// The 8.3 cut of `typed` led to the existing file `reached_part`, which was
// written over.
std::string overwrite_note(std::string_view typed, std::string_view reached_part);
// Names after the two that count.
std::string ignored_note(const std::vector<std::string>& ignored);

// What was read of the input held LF line ends only: how to convert it.
struct LfOnlyInput {
  std::string_view typed;      // the input name as typed
  std::string_view host_path;  // where it was found
  bool regular = false;        // a file a converted copy can stand beside
  std::string_view output;     // the output name as typed
};
std::string lf_only_note(const LfOnlyInput& input);

// What --help and --version write.
std::string help_text();
std::string version_text();

}  // namespace app
