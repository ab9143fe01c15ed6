// Device names: the WORD: names with their options, the reserved words that
// stand for a device in every directory as a bare last part, and how each of
// them is opened.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "rt/error_codes.h"
#include "rt/filesystem.h"
#include "rt/text.h"

namespace rt {

// Names of the form WORD:options, for the nine device words.
enum class DeviceWord { kybd, scrn, cons, com1, com2, lpt1, lpt2, lpt3, pipe };

struct DeviceName {
  DeviceWord word;
  std::string options;  // everything after the colon
};

// The device word that `name` begins with, if it is one followed by a colon.
std::optional<DeviceName> classify_device_name(Text name);

// How a device word opens, decided before anything is opened.
struct DeviceOpening {
  ErrorCode refusal = 0;           // raised at once when not 0
  std::optional<HostDevice> host;  // nothing: the screen itself (SCRN:, CONS:)
  FileSystem::SerialSettings serial;
  bool serial_port = false;  // `serial` is set on the handle; one channel per port
  bool raw = false;          // keys are read one at a time
  bool printer = false;      // a full device is out of paper
};
DeviceOpening device_opening(const DeviceName& device, bool reading);

// speed[,parity[,data[,stop]]]; nothing when the options break the rules.
std::optional<FileSystem::SerialSettings> parse_serial_options(std::string_view options);

// The words that old command lines use for devices, in any directory. Only
// the bare word is one: aux.txt or nul.log are everyday Linux file names.
enum class ReservedDevice { none, nul, con, aux, com1, com2, com3, com4, prn, lpt1, lpt2, lpt3 };

// The reserved device that a canonical last part names (NUL, never NUL.TXT or
// NUL.), or none.
ReservedDevice reserved_device(std::string_view part);
// Where a reserved device lives; nothing for CON, which is the console itself.
std::optional<HostDevice> reserved_host(ReservedDevice device);
bool is_printer(ReservedDevice device);

}  // namespace rt
