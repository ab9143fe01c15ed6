/*
 * Recognizes device names in two forms and says how each device is to be opened. A name with a
 * colon is split by classify_device_name into a word and its options, and device_opening turns
 * that pair into a refusal or a set of opening properties, parsing serial options on the way. Bare
 * reserved words go through one constant table, searched by name and then by device. Nothing here
 * opens a device or keeps state between calls.
 */
#include "rt/devices.h"

#include <array>
#include <cstring>
#include <utility>
#include <vector>

namespace rt {
namespace {

// A printer takes no options but BIN.
bool blank_or_bin(std::string_view options) {
  // Spaces are dropped wherever they stand and case is ignored, so "b in" passes as BIN, and
  // options of spaces alone count as blank.
  std::string word;
  for (char ch : options)
    if (ch != ' ') word += upper_case(ch);
  return word.empty() || word == "BIN";
}

struct Reserved {
  std::string_view name;
  ReservedDevice device;
  std::optional<HostDevice> host;
};

// Both lookups below take the first matching row, so each name and each device may stand here only
// once. Hosts may repeat: AUX and COM1 share serial1, PRN and LPT1 share printer1.
constexpr std::array<Reserved, 11> kReserved{{
    {"NUL", ReservedDevice::nul, HostDevice::null},
    {"CON", ReservedDevice::con, std::nullopt},
    {"AUX", ReservedDevice::aux, HostDevice::serial1},
    {"COM1", ReservedDevice::com1, HostDevice::serial1},
    {"COM2", ReservedDevice::com2, HostDevice::serial2},
    {"COM3", ReservedDevice::com3, HostDevice::serial3},
    {"COM4", ReservedDevice::com4, HostDevice::serial4},
    {"PRN", ReservedDevice::prn, HostDevice::printer1},
    {"LPT1", ReservedDevice::lpt1, HostDevice::printer1},
    {"LPT2", ReservedDevice::lpt2, HostDevice::printer2},
    {"LPT3", ReservedDevice::lpt3, HostDevice::printer3},
}};

}  // namespace

// Only the word is compared in upper case; the options keep the case they were typed in.
// "lpt1:bin" gives lpt1 with "bin", and "COM3:" gives nothing because COM3 is a reserved word
// only.
std::optional<DeviceName> classify_device_name(Text name) {
  static constexpr std::array<std::pair<std::string_view, DeviceWord>, 9> kWords{{
      {"KYBD", DeviceWord::kybd},
      {"SCRN", DeviceWord::scrn},
      {"CONS", DeviceWord::cons},
      {"COM1", DeviceWord::com1},
      {"COM2", DeviceWord::com2},
      {"LPT1", DeviceWord::lpt1},
      {"LPT2", DeviceWord::lpt2},
      {"LPT3", DeviceWord::lpt3},
      {"PIPE", DeviceWord::pipe},
  }};
  if (name.size() < 5 || name[4] != ':') return std::nullopt;
  const std::string word = upper_case(name.substr(0, 4));
  for (const auto& [text, device] : kWords) {
    if (word == text) return DeviceName{device, std::string(name.substr(5))};
  }
  return std::nullopt;
}

// An empty field keeps the default from SerialSettings: "9600,,7" sets the speed and seven data
// bits and leaves parity and stop bits alone.
std::optional<FileSystem::SerialSettings> parse_serial_options(std::string_view options) {
  FileSystem::SerialSettings settings;
  std::vector<std::string> fields;
  std::string field;
  for (char ch : options) {
    if (ch == ',') {
      fields.push_back(field);
      field.clear();
    } else if (ch != ' ') {
      field += ch;
    }
  }
  // The last field has no comma after it. Even empty options yield one field, so fields[0] always
  // exists; a trailing comma adds one, so "9600,N,8,1," has five and is refused.
  fields.push_back(field);
  if (fields.size() > 4) return std::nullopt;
  auto number = [](const std::string& text, long& out) {
    // Six digits at most keep the value within 999999, which fits a long of any width.
    if (text.empty() || text.size() > 6) return false;
    out = 0;
    for (char ch : text) {
      if (ch < '0' || ch > '9') return false;
      out = out * 10 + (ch - '0');
    }
    return true;
  };
  if (!fields[0].empty() && !number(fields[0], settings.speed)) return std::nullopt;
  if (fields.size() > 1 && !fields[1].empty()) {
    if (fields[1].size() != 1) return std::nullopt;
    const char parity = upper_case(fields[1][0]);
    if (std::strchr("NEOSM", parity) == nullptr) return std::nullopt;
    settings.parity = parity;
  }
  long value = 0;
  if (fields.size() > 2 && !fields[2].empty()) {
    if (!number(fields[2], value) || value < 5 || value > 8) return std::nullopt;
    settings.data_bits = static_cast<int>(value);
  }
  if (fields.size() > 3 && !fields[3].empty()) {
    if (!number(fields[3], value) || value < 1 || value > 2) return std::nullopt;
    settings.stop_bits = static_cast<int>(value);
  }
  return settings;
}

DeviceOpening device_opening(const DeviceName& device, bool reading) {
  // A refusal does not end the work: the other members are still filled in, so the caller must
  // look at `refusal` first.
  DeviceOpening opening;
  switch (device.word) {
    case DeviceWord::pipe:
      opening.refusal = kDeviceUnavailable;
      break;
    case DeviceWord::kybd:
      if (!reading) opening.refusal = kBadFileMode;
      opening.host = HostDevice::console;
      opening.raw = true;
      break;
    case DeviceWord::scrn:
    case DeviceWord::cons:
      if (reading) opening.refusal = kBadFileMode;
      break;
    case DeviceWord::com1:
    case DeviceWord::com2: {
      const std::optional<FileSystem::SerialSettings> settings =
          parse_serial_options(device.options);
      if (!settings) opening.refusal = kBadFileName;
      // Refused options leave the default settings here.
      opening.serial = settings.value_or(FileSystem::SerialSettings{});
      opening.serial_port = true;
      opening.host = device.word == DeviceWord::com1 ? HostDevice::serial1 : HostDevice::serial2;
      break;
    }
    case DeviceWord::lpt1:
    case DeviceWord::lpt2:
    case DeviceWord::lpt3:
      // The mode is tested before the options: reading "LPT1:XYZ" gives kBadFileMode, not
      // kBadFileName.
      if (reading)
        opening.refusal = kBadFileMode;
      else if (!blank_or_bin(device.options))
        opening.refusal = kBadFileName;
      opening.printer = true;
      opening.host = device.word == DeviceWord::lpt1   ? HostDevice::printer1
                     : device.word == DeviceWord::lpt2 ? HostDevice::printer2
                                                       : HostDevice::printer3;
      break;
  }
  return opening;
}

// The comparison is exact, so `part` must already be in upper case: "nul" gives none.
ReservedDevice reserved_device(std::string_view part) {
  for (const auto& reserved : kReserved) {
    if (reserved.name == part) return reserved.device;
  }
  return ReservedDevice::none;
}

// An empty result also comes back for ReservedDevice::none, which has no row, so it does not by
// itself mean CON.
std::optional<HostDevice> reserved_host(ReservedDevice device) {
  for (const auto& reserved : kReserved) {
    if (reserved.device == device) return reserved.host;
  }
  return std::nullopt;
}

bool is_printer(ReservedDevice device) {
  return device == ReservedDevice::prn || device == ReservedDevice::lpt1 ||
         device == ReservedDevice::lpt2 || device == ReservedDevice::lpt3;
}

}  // namespace rt
