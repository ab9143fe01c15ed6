// The record of an open channel, shared by the parts of Files: opening,
// reading and closing, writing. Nothing outside Files sees it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rt/devices.h"
#include "rt/failures.h"
#include "rt/files.h"

namespace rt {

inline constexpr std::uint8_t kEndOfData = 0x1A;

enum class ChannelKind {
  regular,           // a disk file (or a pipe, which moves like one)
  character_device,  // a name that the system resolved to a device
  console,           // CON: written through the direct console path
  device_name,       // WORD: names
};

// How a channel open for writing takes a statement's text and its line end,
// and whether its bytes go out at the statement's end (a device) rather than
// a block at a time.
struct Files::WriteWay {
  void (Files::*text)(TextFile& file, Text bytes);
  void (Files::*line_end)(TextFile& file);
  bool by_statement;
};

struct TextFile {
  int channel = 0;
  Files::Mode mode = Files::Mode::read;
  const Files::WriteWay* way = nullptr;  // chosen at opening; none for reading
  ChannelKind kind = ChannelKind::regular;
  DeviceWord word = DeviceWord::kybd;  // for device names
  int handle = -1;
  bool may_block = false;  // reads can wait on a device or a pipe
  std::vector<std::uint8_t> buffer;
  std::size_t fill = 0;
  std::size_t position = 0;
  bool end_reached = false;
  bool cut_pending = false;
  bool printer = false;  // a full device is out of paper
  bool failed = false;   // a write was refused and reported
  // A keyboard or terminal: a line is complete at its CR, and the LF that may
  // follow is skipped when it comes instead of being waited for.
  bool line_ends_at_cr = false;
  bool skip_lf = false;
  // What the data read so far held: an LF, a CR (looked for a block at a time).
  bool seen_lf = false;
  bool seen_cr = false;
  bool lf_only() const { return seen_lf && !seen_cr; }
  std::string created_as;    // the last part of a file this opening made under a cut name
  std::string overwrote_as;  // the last part of an existing file a cut name led to
  std::string path;          // the host path opened
  std::string canonical;
  std::optional<FileId> id;

  bool char_like() const { return kind != ChannelKind::regular; }
  Target target() const {
    return printer ? Target::printer : char_like() ? Target::device : Target::file;
  }
};

}  // namespace rt
