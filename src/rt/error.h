// Run-time errors: the numbered failures of every operation, the single error
// record, the trap, the standard report and the end sequence.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace rt {

using ErrorCode = std::uint16_t;

// The message of an error number; numbers without a text give "Unprintable error".
std::string_view message_text(ErrorCode code);

// Thrown by raise error; carries the call site that was current when it was raised.
struct Raised {
  ErrorCode code;
  std::uint16_t site;
};

// Thrown when the program has ended; the entry returns `status` from main.
struct Exit {
  int status;
};

// Thrown when a stop signal was seen at a safe point.
struct Stopped {
  int signal;
};

// The code unit shown in the first half of every report location.
inline constexpr std::uint16_t kCodeUnit = 0x1C4A;

struct ErrorState {
  ErrorCode number = 0;
  std::uint16_t location_site = 0;  // recorded when the trap takes an error
  bool handling = false;
  std::function<void()> trap;
  std::vector<std::function<void()>> end_steps;
  std::uint16_t site = 0;  // the utility's call site now under way
  bool reported = false;   // an ErrorReport was printed; its number is `number`
  std::uint16_t reported_site = 0;
};

// "\r\n<text> in line No line number in module KORVANEL at address UUUU:SSSS\r\n"
// without the line ends: the report text between them.
std::string report_line(ErrorCode code, std::uint16_t site);

}  // namespace rt
