/*
 * Checks how a file name becomes a device and what opening that device asks of the host.
 * classify_device_name splits a name into a word and the options after its colon, and
 * device_opening combines both with the direction of the open into a refusal or a description of
 * what to open. The parsing of serial options and the bare reserved names, which need no colon,
 * are tested apart from that path. The tests are tables whose rows share no state, so a row can be
 * added or moved freely.
 */
#include "rt/devices.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace rt {
namespace {

// Letter case does not matter, but the colon must follow the word at once and the word must start
// the name: "SCRN." and "C:\SCRN:" are no devices. What follows the colon is handed on untouched,
// so "lpt1: BIN" keeps its leading space.
TEST(DeviceNames, WordAndColonMakeADevice) {
  struct Case {
    const char* name;
    std::optional<DeviceWord> word;
    const char* options;
  };
  const Case cases[] = {
      {"SCRN:", DeviceWord::scrn, ""},   {"kybd:", DeviceWord::kybd, ""},
      {"Cons:", DeviceWord::cons, ""},   {"COM1:9600,N,8,1", DeviceWord::com1, "9600,N,8,1"},
      {"com2:", DeviceWord::com2, ""},   {"lpt1: BIN", DeviceWord::lpt1, " BIN"},
      {"LPT2:", DeviceWord::lpt2, ""},   {"LPT3:", DeviceWord::lpt3, ""},
      {"PIPE:x", DeviceWord::pipe, "x"}, {"SCRN", std::nullopt, ""},
      {"SCRN.", std::nullopt, ""},       {"SCR:", std::nullopt, ""},
      {"COM3:", std::nullopt, ""},       {"NUL:", std::nullopt, ""},
      {"C:\\SCRN:", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const std::optional<DeviceName> device = classify_device_name(c.name);
    // Stops the test on a mismatch, so that the check of device alone also covers *c.word below.
    ASSERT_EQ(device.has_value(), c.word.has_value()) << c.name;
    if (!device) continue;
    EXPECT_EQ(device->word, *c.word) << c.name;
    EXPECT_EQ(device->options, c.options) << c.name;
  }
}

// Fields left out take 9600, E, 7 and 1, so ",,8" gives 9600, E, 8, 1. Spaces around a field are
// ignored, but one bad field or a fifth one rejects the whole string instead of falling back to
// defaults.
TEST(DeviceNames, SerialOptions) {
  struct Case {
    std::string_view options;
    std::optional<FileSystem::SerialSettings> settings;
  };
  using S = FileSystem::SerialSettings;
  const Case cases[] = {
      {"", S{9600, 'E', 7, 1}},
      {"1200", S{1200, 'E', 7, 1}},
      {"9600,n,8,1", S{9600, 'N', 8, 1}},
      {" 2400 , O , 5 , 2 ", S{2400, 'O', 5, 2}},
      {",,8", S{9600, 'E', 8, 1}},
      // An empty field keeps its default, the last one too.
      {"9600,N,8,", S{9600, 'N', 8, 1}},
      {"9600,N,,2", S{9600, 'N', 7, 2}},
      {"300,M", S{300, 'M', 7, 1}},
      {"999999", S{999999, 'E', 7, 1}},
      {"1000000", std::nullopt},  // seven digits
      {"96x0", std::nullopt},
      {"9600x", std::nullopt},
      {"9600,N,8x", std::nullopt},
      {"9600,N,8,1x", std::nullopt},
      {"9600,Q", std::nullopt},
      {"9600,NE", std::nullopt},
      {"9600,N,4", std::nullopt},
      {"9600,N,9", std::nullopt},
      {"9600,N,8,0", std::nullopt},
      {"9600,N,8,3", std::nullopt},
      {"9600,N,8,1,X", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<S> settings = parse_serial_options(c.options);
    ASSERT_EQ(settings.has_value(), c.settings.has_value()) << c.options;
    if (!settings) continue;
    EXPECT_EQ(settings->speed, c.settings->speed) << c.options;
    EXPECT_EQ(settings->parity, c.settings->parity) << c.options;
    EXPECT_EQ(settings->data_bits, c.settings->data_bits) << c.options;
    EXPECT_EQ(settings->stop_bits, c.settings->stop_bits) << c.options;
  }
}

// The wrong direction gives kBadFileMode and unusable options give kBadFileName. PIPE: is
// recognized as a device and still refused on opening.
TEST(DeviceNames, HowEachWordOpens) {
  struct Case {
    std::string_view name;
    bool reading;
    // Zero means that the open goes ahead.
    ErrorCode refusal;
    // Empty for SCRN:, which opens for writing without a host device.
    std::optional<HostDevice> host;
    bool printer;
  };
  const Case cases[] = {
      {"KYBD:", true, 0, HostDevice::console, false},
      {"KYBD:", false, kBadFileMode, HostDevice::console, false},
      {"SCRN:", false, 0, std::nullopt, false},
      {"SCRN:", true, kBadFileMode, std::nullopt, false},
      {"CONS:", true, kBadFileMode, std::nullopt, false},
      {"COM1:1200,N,8", false, 0, HostDevice::serial1, false},
      {"COM2:", true, 0, HostDevice::serial2, false},
      {"COM1:9600,Q", false, kBadFileName, HostDevice::serial1, false},
      {"LPT1:", false, 0, HostDevice::printer1, true},
      {"LPT2: bin ", false, 0, HostDevice::printer2, true},
      {"LPT3:", false, 0, HostDevice::printer3, true},
      {"LPT1:XYZ", false, kBadFileName, HostDevice::printer1, true},
      {"LPT1:", true, kBadFileMode, HostDevice::printer1, true},
      {"PIPE:ls", true, kDeviceUnavailable, std::nullopt, false},
  };
  for (const auto& c : cases) {
    const std::optional<DeviceName> device = classify_device_name(c.name);
    ASSERT_TRUE(device) << c.name;
    const DeviceOpening opening = device_opening(*device, c.reading);
    EXPECT_EQ(opening.refusal, c.refusal) << c.name << " reading " << c.reading;
    // A refused row is checked for its error number only; its host and printer columns are not
    // compared.
    if (c.refusal != 0) continue;
    EXPECT_EQ(opening.host, c.host) << c.name;
    EXPECT_EQ(opening.printer, c.printer) << c.name;
    // Raw and serial_port have no column: the one is expected for KYBD: alone, the other follows
    // from the expected host.
    EXPECT_EQ(opening.raw, device->word == DeviceWord::kybd) << c.name;
    EXPECT_EQ(opening.serial_port, c.host == HostDevice::serial1 || c.host == HostDevice::serial2)
        << c.name;
  }
  // Shows that the options reach the opening: 8 differs from the default of 7 data bits, so it can
  // only come from the parsed string.
  EXPECT_EQ(device_opening({DeviceWord::com1, "1200,N,8"}, false).serial.data_bits, 8);
}

// The whole part must equal the word, so an extension, a trailing dot or an extra letter at either
// end makes it an ordinary name. Two words may share a host device, as AUX and COM1 do.
TEST(ReservedNames, BareWordOnlyAndWhereEachLives) {
  struct Case {
    std::string_view part;
    ReservedDevice device;
    // Also empty for CON, which is reserved all the same, so an empty host does not mean an
    // ordinary name.
    std::optional<HostDevice> host;
  };
  const Case cases[] = {
      {"NUL", ReservedDevice::nul, HostDevice::null},
      {"NUL.TXT", ReservedDevice::none, std::nullopt},
      {"CON", ReservedDevice::con, std::nullopt},
      {"AUX", ReservedDevice::aux, HostDevice::serial1},
      {"COM1", ReservedDevice::com1, HostDevice::serial1},
      {"COM1.X", ReservedDevice::none, std::nullopt},
      {"COM4", ReservedDevice::com4, HostDevice::serial4},
      {"PRN", ReservedDevice::prn, HostDevice::printer1},
      {"PRN.", ReservedDevice::none, std::nullopt},
      {"LPT3", ReservedDevice::lpt3, HostDevice::printer3},
      {"NULS", ReservedDevice::none, std::nullopt},
      {"COM5", ReservedDevice::none, std::nullopt},
      {"XNUL", ReservedDevice::none, std::nullopt},
      {"", ReservedDevice::none, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reserved_device(c.part), c.device) << c.part;
    // Takes the device from the table, not from the result above, so a wrong classification does
    // not upset the check of the host.
    EXPECT_EQ(reserved_host(c.device), c.host) << c.part;
  }
  for (ReservedDevice d :
       {ReservedDevice::prn, ReservedDevice::lpt1, ReservedDevice::lpt2, ReservedDevice::lpt3})
    EXPECT_TRUE(is_printer(d));
  for (ReservedDevice d : {ReservedDevice::nul, ReservedDevice::con, ReservedDevice::com1})
    EXPECT_FALSE(is_printer(d));
}

}  // namespace
}  // namespace rt
