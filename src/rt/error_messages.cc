/*
 * Turns an error number into its fixed English text, then builds the one-line report around that
 * text and the place where the error arose. Neither function keeps state, so calls need no order.
 */
#include "rt/error_messages.h"

#include <cstdio>
#include <string>

namespace rt {

// Each view refers to a string literal, so it stays valid for the whole run; a text built in a
// local string here would dangle.
std::string_view message_text(ErrorCode code) {
  switch (code) {
    case kIllegalFunctionCall:
      return "Illegal function call";
    case kOutOfMemory:
      return "Out of memory";
    case kOutOfStringSpace:
      return "Out of string space";
    case kDeviceTimeout:
      return "Device timeout";
    case kDeviceFault:
      return "Device fault";
    case kOutOfPaper:
      return "Out of paper";
    case kBadFileNameOrNumber:
      return "Bad file name or number";
    case kFileNotFound:
      return "File not found";
    case kBadFileMode:
      return "Bad file mode";
    case kFileAlreadyOpen:
      return "File already open";
    case kDeviceIoError:
      return "Device I/O error";
    case kDiskFull:
      return "Disk full";
    case kInputPastEnd:
      return "Input past end of file";
    case kBadFileName:
      return "Bad file name";
    case kTooManyFiles:
      return "Too many files";
    case kDeviceUnavailable:
      return "Device unavailable";
    case kPermissionDenied:
      return "Permission denied";
    case kDiskNotReady:
      return "Disk not ready";
    case kDiskMediaError:
      return "Disk-media error";
    case kPathFileAccessError:
      return "Path/File access error";
    case kPathNotFound:
      return "Path not found";
    default:
      return "Unprintable error";
  }
}

// For kDiskFull at site 0x2F the result is "Disk full in line No line number in module KORVANEL at
// address 1C4A:002F".
std::string report_line(ErrorCode code, std::uint16_t site) {
  char location[16];
  // Both halves are 16-bit, so they print as exactly four digits each: nine characters and the
  // terminator, which fit the 16 bytes. The casts match what %X expects.
  std::snprintf(location, sizeof location, "%04X:%04X", static_cast<unsigned>(kCodeUnit),
                static_cast<unsigned>(site));
  // The view is copied into an owned string because the appends below need storage that can grow.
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
