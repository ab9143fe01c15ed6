// The message of every error number and the report line that shows it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "rt/error_codes.h"

namespace rt {

// The message of an error number; numbers without a text give "Unprintable error".
std::string_view message_text(ErrorCode code);

// The code unit shown in the first half of every report location.
inline constexpr std::uint16_t kCodeUnit = 0x1C4A;

// "\r\n<text> in line No line number in module KORVANEL at address UUUU:SSSS\r\n"
// without the line ends: the report text between them.
std::string report_line(ErrorCode code, std::uint16_t site);

}  // namespace rt
