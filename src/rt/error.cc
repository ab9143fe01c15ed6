/*
 * Turns an error number into its message and builds the one-line report around it. report_line
 * takes its first words from message_text, so both show the same text for a number.
 */
#include "rt/error.h"

#include <cstdio>
#include <string>

namespace rt {

// The views point at string literals and stay valid for the whole run. Zero has no case of its own
// and gets the default text.
std::string_view message_text(ErrorCode code) {
  switch (code) {
    case 5:
      return "Illegal function call";
    case 7:
      return "Out of memory";
    case 14:
      return "Out of string space";
    case 24:
      return "Device timeout";
    case 25:
      return "Device fault";
    case 27:
      return "Out of paper";
    case 52:
      return "Bad file name or number";
    case 53:
      return "File not found";
    case 54:
      return "Bad file mode";
    case 55:
      return "File already open";
    case 57:
      return "Device I/O error";
    case 61:
      return "Disk full";
    case 62:
      return "Input past end of file";
    case 64:
      return "Bad file name";
    case 67:
      return "Too many files";
    case 68:
      return "Device unavailable";
    case 70:
      return "Permission denied";
    case 71:
      return "Disk not ready";
    case 72:
      return "Disk-media error";
    case 75:
      return "Path/File access error";
    case 76:
      return "Path not found";
    default:
      return "Unprintable error";
  }
}

std::string report_line(ErrorCode code, std::uint16_t site) {
  // Two groups of four hex digits, a colon and the ending zero take ten bytes. Site 0x12F gives
  // "1C4A:012F".
  char location[16];
  std::snprintf(location, sizeof location, "%04X:%04X", static_cast<unsigned>(kCodeUnit),
                static_cast<unsigned>(site));
  std::string line(message_text(code));
  line += " in ";
  line += "line ";
  line += "No line number in ";
  line += "module ";
  line += "KORVANEL";
  line += " at address ";
  line += location;
  return line;
}

}  // namespace rt
