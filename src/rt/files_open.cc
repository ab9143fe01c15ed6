#include <algorithm>
#include <new>
#include <optional>

#include "rt/devices.h"
#include "rt/failures.h"
#include "rt/files.h"
#include "rt/names.h"
#include "rt/stop.h"
#include "rt/text_file.h"

// Opening a channel, in the order of its checks: the name, the channel, the
// lookup, then the device, the file to read, or the file to write.

namespace rt {

namespace {

// Files and pipes move in blocks this large: every block costs a system call
// each way, and below this size those calls are what a large listing costs.
constexpr std::size_t kDefaultBuffer = 64 * 1024;
// A device reads a byte at a time, so that nothing past the line it is asked
// for is taken from it (a keyboard's next keys stay for the exit prompt). What
// is written to it goes out a statement at a time: a call for every byte made
// an extract to the null device or a terminal take minutes.
constexpr std::size_t kDeviceWriteBuffer = 4096;
// Why a name that leads to the program's own descriptors is refused.
constexpr const char* kOwnDescriptor = "one of the program's own descriptors";
constexpr const char* kStandardOutput = "the same file as standard output";

using Channels = std::array<std::unique_ptr<TextFile>, 256>;

// Whether an open channel passes `test`.
template <class Test>
bool any_channel(const Channels& channels, Test test) {
  return std::any_of(channels.begin(), channels.end(),
                     [&](const std::unique_ptr<TextFile>& other) { return other && test(*other); });
}

// Makes a request that gives a handle, or -1 with its reason, again while a
// signal cuts it short and asks for no stop.
template <class Request>
int until_done(const StopFlag* stop, OsError& reason, Request request) {
  for (;;) {
    reason = OsError::none;
    const int handle = request(reason);
    if (handle >= 0 || reason != OsError::interrupted) return handle;
    check_stop(stop);
  }
}

}  // namespace

struct Files::FileName {
  CanonicalForm form;
  std::optional<HostFile> exact;  // a name reached only by its exact host spelling
};

void Files::open(Text name, int channel, Mode mode, int buffer_length) {
  if (name.empty()) errors_.raise(kBadFileNameOrNumber);
  const std::optional<DeviceName> device = classify_device_name(name);
  const FileName file_name = device ? FileName{} : read_file_name(name, mode);
  if (channel < 1 || channel > 255) errors_.raise(kBadFileNameOrNumber);
  if (channels_[channel]) errors_.raise(kFileAlreadyOpen);
  if (buffer_length != -1 && buffer_length <= 0) errors_.raise(kIllegalFunctionCall);

  std::unique_ptr<TextFile> file = new_channel(channel, mode, buffer_length);
  file->canonical = file_name.form.name;
  const std::optional<HostFile> host =
      device ? std::nullopt : std::optional<HostFile>(find_file_name(*file, file_name, mode));
  // Opening a pipe or a device can wait: show the screen first. Showing it
  // can wait too (a paused terminal), and a stop that came meanwhile is
  // honoured before anything is opened, let alone cut.
  screen_.sync();
  check_stop();
  if (device)
    open_device_name(*file, *device, mode);
  else
    open_host_file(*file, file_name, *host, mode);
  file->way = write_way(*file);
  channels_[channel] = std::move(file);
}

const Files::WriteWay* Files::write_way(const TextFile& file) {
  if (file.mode == Mode::read) return nullptr;
  switch (file.kind) {
    case ChannelKind::regular:
      return &kToFile;
    case ChannelKind::character_device:
      return &kToDevice;
    case ChannelKind::console:
      return &kToConsole;
    case ChannelKind::device_name:
      break;
  }
  switch (file.word) {
    case DeviceWord::scrn:
      return &kToScreen;
    case DeviceWord::cons:
      return &kToConsoleDevice;
    case DeviceWord::com1:
    case DeviceWord::com2:
      return &kToSerialPort;
    default:
      return &kToDeviceWord;
  }
}

// The canonical form, or the exact host file of a name that breaks a part rule.
Files::FileName Files::read_file_name(Text name, Mode mode) {
  FileName file_name{canonical_form(name, fs_), std::nullopt};
  CanonicalForm& form = file_name.form;
  // A Linux name that the part rules refuse is still reached when it exists.
  if (form.part_rule) {
    if (const std::optional<ExactFile> found = find_exact_file(name, fs_)) {
      form = CanonicalForm{};
      form.name = found->canonical;
      file_name.exact = HostFile{found->path, true, ReservedDevice::none, false};
    }
  }
  if (form.error != 0) {
    Cause cause;
    cause.rule = form.rule;
    cause.character = form.character;
    // Such a name reaches a file that is there, so one made first is written.
    cause.create_first = form.part_rule && mode == Mode::write;
    errors_.raise(form.error, cause);
  }
  return file_name;
}

std::unique_ptr<TextFile> Files::new_channel(int channel, Mode mode, int buffer_length) {
  std::unique_ptr<TextFile> file;
  try {
    file = std::make_unique<TextFile>();
    file->buffer.resize(buffer_length > 0 ? static_cast<std::size_t>(buffer_length)
                                          : kDefaultBuffer);
  } catch (const std::bad_alloc&) {
    errors_.raise(kOutOfMemory);
  }
  file->channel = channel;
  file->mode = mode;
  return file;
}

// A handle was opened but the channel cannot be: the handle goes, then the error.
void Files::refuse_opened(TextFile& file, ErrorCode code, const char* why) {
  close_quietly(file.handle);
  file.handle = -1;
  Cause cause;
  if (why != nullptr) cause.reason = why;
  errors_.raise(code, std::move(cause));
}

// Nothing more may reach standard output, not even the report: it is the input.
void Files::refuse_standard_output(TextFile& file) {
  screen_.shut_stream();
  if (file.handle >= 0) close_quietly(file.handle);
  file.handle = -1;
  Cause cause;
  cause.reason = kStandardOutput;
  errors_.raise(kFileAlreadyOpen, std::move(cause));
}

// Opens an existing host file or device.
void Files::open_host(TextFile& file, const std::string& path, Mode mode) {
  const FileSystem::Mode host_mode =
      mode == Mode::read ? FileSystem::Mode::read : FileSystem::Mode::write;
  OsError reason = OsError::none;
  file.path = path;
  file.handle =
      until_done(stop_, reason, [&](OsError& why) { return fs_.open(path, host_mode, why); });
  if (file.handle < 0)
    raise_refused(failure_code(mode == Mode::read ? Request::open_to_read : Request::open_to_write,
                               reason, file.target()),
                  reason);
}

void Files::finish_open(TextFile& file) {
  // A name such as /dev/fd/3 may reach a pipe the program keeps for itself.
  if (fs_.internal(file.handle)) refuse_opened(file, kFileAlreadyOpen, kOwnDescriptor);
  if (file.mode == Mode::read) {
    const std::optional<FileId> id = fs_.identity(file.handle);
    if (id && id == fs_.standard_output()) refuse_standard_output(file);
  }
  const HandleKind kind = fs_.kind(file.handle);
  auto fail = [&](ErrorCode code) { refuse_opened(file, code); };
  if (kind == HandleKind::null_device && file.mode == Mode::write) {
    // Nobody can tell when or which of its bytes went: written as a file is,
    // a block at a time.
    file.kind = ChannelKind::regular;
    return;
  }
  if (kind == HandleKind::terminal || kind == HandleKind::character_device ||
      kind == HandleKind::null_device) {
    if (file.kind == ChannelKind::regular) file.kind = ChannelKind::character_device;
    if (kind == HandleKind::terminal && !fs_.set_raw(file.handle)) fail(kDeviceIoError);
    file.line_ends_at_cr = kind == HandleKind::terminal;
  }
  if (file.kind != ChannelKind::regular) {
    file.buffer.assign(file.mode == Mode::write ? kDeviceWriteBuffer : 1, 0);
    file.may_block = true;
  } else {
    file.may_block = kind != HandleKind::regular;
    file.cut_pending = file.mode == Mode::write && kind == HandleKind::regular;
    // A pipe read on one channel and written on another would feed itself.
    if (kind == HandleKind::regular || kind == HandleKind::fifo)
      file.id = fs_.identity(file.handle);
  }
}

HostFile Files::find_file_name(TextFile& file, const FileName& name, Mode mode) {
  if (mode == Mode::write && any_channel(channels_, [&](const TextFile& other) {
        return other.kind != ChannelKind::device_name && other.canonical == file.canonical;
      }))
    errors_.raise(kFileAlreadyOpen);
  HostFile host = look_up(name, mode);
  // Read while standard output goes into it, a file grows as fast as it is
  // read: refused before the screen's bytes reach it.
  if (mode == Mode::read && host.exists && host.reserved == ReservedDevice::none) {
    const std::optional<FileId> id = fs_.identity_of(host.path);
    if (id && id == fs_.standard_output()) refuse_standard_output(file);
  }
  return host;
}

void Files::open_host_file(TextFile& file, const FileName& name, const HostFile& host, Mode mode) {
  if (host.reserved != ReservedDevice::none) {
    open_reserved_device(file, host, mode);
  } else if (mode == Mode::read) {
    open_for_reading(file, host);
  } else {
    const NamePart* last = name.form.parts.empty() ? nullptr : &name.form.parts.back();
    // A new name with a character cut in two would show wrong in every tool.
    if (!host.exists && last != nullptr && last->split_character) {
      Cause cause;
      cause.rule = NameRule::split_character;
      cause.create_first = true;
      errors_.raise(kBadFileName, cause);
    }
    open_for_writing(file, host);
    if (last != nullptr && last->cased != last->raw) {
      const std::string_view reached = std::string_view(host.path).substr(host.path.rfind('/') + 1);
      if (!host.exists)
        file.created_as = last->cased;
      else if (upper_case(reached) != upper_case(last->raw))
        file.overwrote_as = reached;
    }
  }
}

HostFile Files::look_up(const FileName& name, Mode mode) {
  if (name.exact) return *name.exact;
  OsError reason = OsError::none;
  std::optional<HostFile> host = find_host_file(name.form, fs_, reason);
  if (!host) {
    raise_refused(failure_code(mode == Mode::read ? Request::find_to_read : Request::find_to_write,
                               reason, Target::file),
                  reason);
  }
  return std::move(*host);
}

void Files::open_reserved_device(TextFile& file, const HostFile& host, Mode mode) {
  const bool console = host.reserved == ReservedDevice::con;
  file.kind = console ? ChannelKind::console : ChannelKind::character_device;
  file.printer = is_printer(host.reserved);
  if (console && mode == Mode::write) {
    // Written through the screen's direct console path, not a handle.
    file.buffer.assign(1, 0);
    return;
  }
  open_host(file, console ? fs_.device_path(HostDevice::console) : host.path, mode);
  finish_open(file);
}

void Files::open_for_reading(TextFile& file, const HostFile& host) {
  if (!host.exists) raise_refused(kFileNotFound, OsError::not_found);
  open_host(file, host.path, Mode::read);
  finish_open(file);
}

// Writing: the same file must not be open on another channel under any name,
// or opening it would cut the data that is being read.
void Files::open_for_writing(TextFile& file, const HostFile& host) {
  // What the name leads to now gives the early, clear refusal.
  if (host.exists) {
    const std::optional<FileId> id = fs_.identity_of(host.path);
    if (id && open_on_a_channel(*id)) errors_.raise(kFileAlreadyOpen);
  }
  file.path = host.path;
  file.handle = open_or_create(host);
  finish_open(file);
  // What counts is the file actually opened: another process may have bound
  // the name to an open file since it was looked at. Nothing is cut yet.
  if (file.id && open_on_a_channel(*file.id)) refuse_opened(file, kFileAlreadyOpen);
}

bool Files::open_on_a_channel(const FileId& id) const {
  return any_channel(channels_, [&](const TextFile& other) { return other.id == id; });
}

// The handle of the file to write, opened or created uncut.
int Files::open_or_create(const HostFile& host) {
  OsError reason = OsError::none;
  if (host.exists) {
    const int handle = until_done(stop_, reason, [&](OsError& why) {
      return fs_.open(host.path, FileSystem::Mode::write, why);
    });
    if (handle >= 0) return handle;
    if (reason != OsError::not_found)
      raise_refused(failure_code(Request::open_to_write, reason, Target::file), reason);
    // Gone since it was found: no file is made under a name the rules refuse.
    if (!host.may_create) errors_.raise(kBadFileName);
  }
  const int handle =
      until_done(stop_, reason, [&](OsError& why) { return fs_.create(host.path, why); });
  if (handle < 0) raise_refused(failure_code(Request::create, reason, Target::file), reason);
  return handle;
}

void Files::open_device_name(TextFile& file, const DeviceName& device, Mode mode) {
  file.kind = ChannelKind::device_name;
  file.word = device.word;
  file.buffer.assign(mode == Mode::write ? kDeviceWriteBuffer : 1, 0);
  const DeviceOpening opening = device_opening(device, mode == Mode::read);
  if (opening.refusal != 0) errors_.raise(opening.refusal);
  // A serial port serves one channel at a time.
  if (opening.serial_port && any_channel(channels_, [&](const TextFile& other) {
        return other.kind == ChannelKind::device_name && other.word == device.word;
      }))
    errors_.raise(kFileAlreadyOpen);
  file.printer = opening.printer;
  if (!opening.host) return;
  open_host(file, fs_.device_path(*opening.host), mode);
  if (opening.raw && !fs_.set_raw(file.handle)) refuse_opened(file, kDeviceIoError);
  if (opening.serial_port && !fs_.set_serial(file.handle, opening.serial))
    refuse_opened(file, kBadFileName);
  file.may_block = !opening.printer;
}

}  // namespace rt
