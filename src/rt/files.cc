#include "rt/files.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "rt/bytes.h"
#include "rt/devices.h"
#include "rt/failures.h"
#include "rt/names.h"
#include "rt/stop.h"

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
constexpr std::size_t kLineLimit = 32767;
constexpr std::uint8_t kEndOfData = 0x1A;
// Why a name that leads to the program's own descriptors is refused.
constexpr const char* kOwnDescriptor = "one of the program's own descriptors";
constexpr const char* kStandardOutput = "the same file as standard output";

// The bytes that the line rules look at; every other byte is simply part of
// the line. The scans look for bytes below kScanLimit, so all of them must be.
constexpr std::uint8_t kScanLimit = 0x1B;
constexpr std::array<std::uint8_t, 4> kSpecialBytes = {0x00, '\n', '\r', kEndOfData};
static_assert(std::ranges::all_of(kSpecialBytes, [](std::uint8_t b) { return b < kScanLimit; }),
              "a scan below the limit finds every byte the line rules look at");
constexpr std::array<bool, 256> kLineSpecial = [] {
  std::array<bool, 256> table{};
  for (const std::uint8_t b : kSpecialBytes) table[b] = true;
  return table;
}();

// The end of the run of ordinary bytes at `begin`. The few other bytes below
// the limit (a tab) are passed over.
[[gnu::always_inline]] inline const std::uint8_t* scan_ordinary(const std::uint8_t* begin,
                                                                const std::uint8_t* end) {
  const std::uint8_t* p = begin;
  if (end - p >= 128) {
    const std::size_t at = find_below_128(p, kScanLimit);
    if (at < 128 && kLineSpecial[p[at]]) return p + at;
    // A tab, or a long line: the scan below goes on from there.
    p += at < 128 ? at + 1 : 128;
  }
  for (;;) {
    p += find_below_near(p, static_cast<std::size_t>(end - p), kScanLimit);
    if (p == end || kLineSpecial[*p]) return p;
    ++p;
  }
}

// The usual line at `next`: ordinary bytes up to a CR, with the byte after
// the CR in the block too (so that an LF is seen). Gives the first byte after
// its line end, or null, having taken nothing, for every other line.
[[gnu::always_inline]] inline const std::uint8_t* usual_line(const std::uint8_t* next,
                                                             const std::uint8_t* end, Text& line) {
  const std::uint8_t* p = scan_ordinary(next, end);
  const auto length = static_cast<std::size_t>(p - next);
  if (end - p < 2 || *p != '\r' || length >= kLineLimit) return nullptr;
  line = Text(reinterpret_cast<const char*>(next), length);
  return p + (p[1] == '\n' ? 2 : 1);
}

enum class Kind {
  regular,           // a disk file (or a pipe, which moves like one)
  character_device,  // a name that the system resolved to a device
  console,           // CON: written through the direct console path
  device_name,       // WORD: names
};

}  // namespace

struct TextFile {
  int channel = 0;
  Files::Mode mode = Files::Mode::read;
  Kind kind = Kind::regular;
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

  bool char_like() const { return kind != Kind::regular; }
  Target target() const {
    return printer ? Target::printer : char_like() ? Target::device : Target::file;
  }
};

namespace {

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

Files::Files(Errors& errors, Screen& screen, FileSystem& fs, const StopFlag* stop)
    : errors_(errors), screen_(screen), fs_(fs), stop_(stop), line_scan_(best_line_scan()) {
  // A raised error ends the write under way: output goes back to the screen.
  errors_.on_abandon([this] {
    if (selected_ != nullptr) {
      TextFile* file = selected_;
      selected_ = nullptr;
      if (file->char_like() && file->handle >= 0 && file->fill > 0) {
        OsError ignored;
        fs_.write(file->handle, file->buffer.data(), file->fill, ignored);
        file->fill = 0;
      }
    }
  });
}

Files::~Files() {
  for (auto& file : channels_) {
    if (file && file->handle >= 0) close_quietly(file->handle);
  }
}

// For a handle that is given up on anyway: a failure to close changes nothing.
void Files::close_quietly(int handle) {
  OsError ignored;
  fs_.close(handle, ignored);
}

TextFile* Files::find(int channel) const {
  if (channel < 1 || channel > 255) return nullptr;
  return channels_[channel].get();
}

bool Files::is_open(int channel) const {
  return find(channel) != nullptr;
}

std::optional<std::string> Files::created_as(int channel) const {
  const TextFile* file = find(channel);
  if (file == nullptr || file->created_as.empty()) return std::nullopt;
  return file->created_as;
}

std::optional<std::string> Files::overwrote_as(int channel) const {
  const TextFile* file = find(channel);
  if (file == nullptr || file->overwrote_as.empty()) return std::nullopt;
  return file->overwrote_as;
}

std::string Files::host_path(int channel) const {
  const TextFile* file = find(channel);
  return file != nullptr ? file->path : std::string();
}

bool Files::regular_file(int channel) const {
  const TextFile* file = find(channel);
  return file != nullptr && file->handle >= 0 && file->kind == Kind::regular && !file->may_block;
}

void Files::check_stop() const {
  rt::check_stop(stop_);
}

void Files::check_interrupt(OsError reason) const {
  if (reason == OsError::interrupted) check_stop();
}

// ---- opening ----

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
  channels_[channel] = std::move(file);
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

void Files::raise_refused(ErrorCode code, OsError reason) {
  Cause cause;
  cause.reason = fs_.reason_text(reason);
  errors_.raise(code, std::move(cause));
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
    file.kind = Kind::regular;
    return;
  }
  if (kind == HandleKind::terminal || kind == HandleKind::character_device ||
      kind == HandleKind::null_device) {
    if (file.kind == Kind::regular) file.kind = Kind::character_device;
    if (kind == HandleKind::terminal && !fs_.set_raw(file.handle)) fail(kDeviceIoError);
    file.line_ends_at_cr = kind == HandleKind::terminal;
  }
  if (file.kind != Kind::regular) {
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
        return other.kind != Kind::device_name && other.canonical == file.canonical;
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
  file.kind = console ? Kind::console : Kind::character_device;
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
  file.kind = Kind::device_name;
  file.word = device.word;
  file.buffer.assign(mode == Mode::write ? kDeviceWriteBuffer : 1, 0);
  const DeviceOpening opening = device_opening(device, mode == Mode::read);
  if (opening.refusal != 0) errors_.raise(opening.refusal);
  // A serial port serves one channel at a time.
  if (opening.serial_port && any_channel(channels_, [&](const TextFile& other) {
        return other.kind == Kind::device_name && other.word == device.word;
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

// ---- reading ----

bool Files::fill_buffer(TextFile& file) {
  // Input that never ends a line (NUL bytes only) keeps read line here for
  // good, and a file or an endless device never waits, so a stop is looked at per block.
  check_stop();
  // What was printed must be out before a read that can wait; a long read of
  // a file still shows the screen at its pace.
  if (file.may_block)
    screen_.sync();
  else
    screen_.pace();
  // A device read may wait for keys; a pipe only for its writer.
  if (file.may_block && file.char_like()) screen_.before_wait();
  for (;;) {
    OsError reason = OsError::none;
    const long n = fs_.read(file.handle, file.buffer.data(), file.buffer.size(), reason);
    if (n > 0) {
      file.fill = static_cast<std::size_t>(n);
      file.position = 0;
      if (file.skip_lf) {
        file.skip_lf = false;
        if (file.buffer[0] == '\n' && ++file.position == file.fill) continue;
      }
      // Once each is found the block is not looked at again.
      if (!file.seen_cr) file.seen_cr = std::memchr(file.buffer.data(), '\r', file.fill) != nullptr;
      if (!file.seen_lf) file.seen_lf = std::memchr(file.buffer.data(), '\n', file.fill) != nullptr;
      return true;
    }
    if (n == 0) {
      file.end_reached = true;
      return false;
    }
    // A signal is no error: stop if it asks to, else read again.
    check_interrupt(reason);
    if (reason == OsError::interrupted) continue;
    raise_refused(failure_code(Request::read, reason, file.target()), reason);
  }
}

bool Files::take(TextFile& file, std::uint8_t& byte) {
  if (file.end_reached) return false;
  if (file.position == file.fill && !fill_buffer(file)) return false;
  byte = file.buffer[file.position++];
  if (byte == kEndOfData && file.kind == Kind::regular) {
    put_back(file);
    file.end_reached = true;
    return false;
  }
  return true;
}

void Files::put_back(TextFile& file) {
  --file.position;
}

int Files::end_test(int channel) {
  TextFile* file = find(channel);
  // The usual case: an ordinary byte of a file waits in the buffer.
  if (file != nullptr && file->kind == Kind::regular && file->mode == Mode::read &&
      !file->end_reached && file->position < file->fill &&
      file->buffer[file->position] != kEndOfData)
    return 0;
  return end_test_slow(file);
}

int Files::end_test_slow(TextFile* file) {
  if (file == nullptr) errors_.raise(kBadFileNameOrNumber);
  if (file->kind == Kind::device_name && file->word == DeviceWord::kybd)
    errors_.raise(kIllegalFunctionCall);
  if (file->mode == Mode::write) errors_.raise(kBadFileMode);
  if (file->end_reached) return -1;
  std::uint8_t byte;
  if (!take(*file, byte)) return -1;
  put_back(*file);
  return 0;
}

// The usual line of a file's block; false, having changed nothing, for every
// other line. A device (a device name too, whose LF is no part of the line
// end) reads a byte at a time, and its one-byte block never holds a usual line.
[[gnu::always_inline]] inline bool Files::read_plain_line(TextFile& f, Text& line) {
  if (f.mode != Mode::read || f.end_reached || f.position >= f.fill) return false;
  const std::uint8_t* begin = f.buffer.data() + f.position;
  const std::uint8_t* after = usual_line(begin, f.buffer.data() + f.fill, line);
  if (after == nullptr) return false;
  f.position += static_cast<std::size_t>(after - begin);
  return true;
}

Text Files::read_line(int channel) {
  TextFile* file = find(channel);
  Text line;
  if (file != nullptr && read_plain_line(*file, line)) return line;
  read_line_slow(file, line_);
  return line_;
}

Files::Stretch::Stretch(Files& files, int input, int output)
    : files_(files),
      input_(files.find(input)),
      output_(output),
      vector_(files.line_scan_ == LineScan::vector) {
  if (input_ != nullptr && input_->kind == Kind::regular && input_->mode == Mode::read &&
      !input_->end_reached) {
    block_ = input_->buffer.data();
    next_ = block_ + input_->position;
    end_ = block_ + input_->fill;
    readable_ = block_ + input_->buffer.size();
  } else {
    input_ = nullptr;
  }
  scanned_ = next_;
  at_ = marked_ = ends_;
  borrow_room();
}

Files::Stretch::~Stretch() {
  if (input_ != nullptr) input_->position = static_cast<std::size_t>(next_ - input_->buffer.data());
  hand_back_room();
}

bool Files::Stretch::take(Text& line) {
  if (vector_) return take_marked(line);
  const std::uint8_t* after = usual_line(next_, end_, line);
  if (after == nullptr) return false;
  next_ = after;
  return true;
}

// The next marked byte ends the line; the usual line ends at a CR (the LF
// after it is not marked) with the byte after it in the block.
[[gnu::always_inline]] inline bool Files::Stretch::take_marked(Text& line) {
  if (at_ == marked_ && !mark_batch()) return false;
  const std::uint8_t* p = block_ + *at_;
  const auto length = static_cast<std::size_t>(p - next_);
  if (*p != '\r' || end_ - p < 2 || length >= kLineLimit) return false;
  ++at_;
  line = Text(reinterpret_cast<const char*>(next_), length);
  next_ = p + (p[1] == '\n' ? 2 : 1);
  return true;
}

// Marks the next batches of the block until one holds a mark; false at the
// block's end without one.
bool Files::Stretch::mark_batch() {
  while (scanned_ < end_) {
    const std::size_t count = std::min(static_cast<std::size_t>(end_ - scanned_), kBatch);
    marked_ = mark_line_ends(scanned_, count, readable_,
                             static_cast<std::uint32_t>(scanned_ - block_), ends_, after_cr_);
    scanned_ += count;
    at_ = ends_;
    if (marked_ != ends_) return true;
  }
  return false;
}

void Files::Stretch::put_line(Text text) {
  std::uint8_t* to = out_;
  const auto* from = reinterpret_cast<const std::uint8_t*>(text.data());
  // Most texts are shorter than 64 bytes: copied as one block of 64.
  if (text.size() <= 64 && room_end_ - to >= 64 && readable_ - from >= 64)
    copy_block<64>(to, from);
  else
    copy_bytes(to, from, text.size());
  out_ = put_line_end(to + text.size());
}

void Files::Stretch::borrow_room() {
  TextFile* file = files_.find(output_);
  if (file == nullptr || file->kind != Kind::regular || file->mode != Mode::write) return;
  output_file_ = file;
  out_ = file->buffer.data() + file->fill;
  room_end_ = file->buffer.data() + file->buffer.size();
}

// What a write through the channel meanwhile did (even closing it on a
// failure) is the channel's own: the room is not used again until borrowed.
void Files::Stretch::hand_back_room() {
  if (output_file_ != nullptr)
    output_file_->fill = static_cast<std::size_t>(out_ - output_file_->buffer.data());
  output_file_ = nullptr;
  out_ = nullptr;
  room_end_ = nullptr;
}

void Files::read_line(int channel, std::string& line) {
  const Text read = read_line(channel);
  try {
    line.assign(read);
  } catch (const std::bad_alloc&) {
    errors_.raise(kOutOfStringSpace);
  }
}

void Files::read_line_slow(TextFile* file, std::string& line) {
  if (file == nullptr) errors_.raise(kBadFileNameOrNumber);
  if (file->mode == Mode::write) errors_.raise(kInputPastEnd);
  TextFile& f = *file;
  line.clear();
  std::uint8_t byte;
  if (!take(f, byte)) errors_.raise(kInputPastEnd);
  put_back(f);
  const bool consume_lf = f.kind != Kind::device_name;
  bool after_lf = false;
  try {
    for (;;) {
      if (!after_lf) {
        // Ordinary bytes move in runs straight out of the buffer.
        if (f.position == f.fill && !fill_buffer(f)) return;
        const std::uint8_t* begin = f.buffer.data() + f.position;
        const std::uint8_t* end = f.buffer.data() + f.fill;
        const std::uint8_t* p = scan_ordinary(begin, end);
        const auto run = static_cast<std::size_t>(p - begin);
        if (line.size() + run >= kLineLimit) {
          f.position += kLineLimit - line.size();
          raise_too_long();
        }
        line.append(reinterpret_cast<const char*>(begin), run);
        f.position += run;
        if (p == end) continue;
      }
      if (!take(f, byte)) return;
      switch (byte) {
        case '\r':
          if (!after_lf) {
            std::uint8_t next;
            if (f.line_ends_at_cr)
              f.skip_lf = true;
            else if (consume_lf && take(f, next) && next != '\n')
              put_back(f);
            return;
          }
          line += '\r';
          after_lf = false;
          break;
        case '\n':
          line += '\n';
          after_lf = true;
          break;
        case 0:
          after_lf = false;
          break;
        default:
          line += static_cast<char>(byte);
          after_lf = false;
      }
      if (line.size() >= kLineLimit) raise_too_long();
    }
  } catch (const std::bad_alloc&) {
    errors_.raise(kOutOfStringSpace);
  }
}

bool Files::lf_only(int channel) const {
  const TextFile* file = find(channel);
  return file != nullptr && file->lf_only();
}

void Files::raise_too_long() {
  errors_.raise(kIllegalFunctionCall);
}

// ---- writing ----

TextFile& Files::selected_for_output(int channel) {
  TextFile* file = find(channel);
  if (file == nullptr) errors_.raise(kBadFileNameOrNumber);
  if (file->mode == Mode::read) errors_.raise(kBadFileMode);
  selected_ = file;
  return *file;
}

void Files::put_byte(TextFile& file, std::uint8_t byte) {
  if (byte == kEndOfData && file.kind == Kind::character_device) return;
  if (file.fill == file.buffer.size()) write_out(file, false);
  file.buffer[file.fill++] = byte;
}

// The console path gets `text` without the byte it never shows; the usual
// text holds none and goes as it is.
void Files::console_without(Text text, std::uint8_t dropped) {
  if (std::memchr(text.data(), dropped, text.size()) == nullptr) {
    screen_.console_out(text, true);
    return;
  }
  std::string out;
  for (char ch : text)
    if (static_cast<std::uint8_t>(ch) != dropped) out += ch;
  screen_.console_out(out, true);
}

void Files::deliver(TextFile& file, Text text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  // The usual case: a file whose buffer has room.
  if (file.kind == Kind::regular && text.size() <= file.buffer.size() - file.fill) {
    copy_bytes(file.buffer.data() + file.fill, bytes, text.size());
    file.fill += text.size();
    return;
  }
  switch (file.kind) {
    case Kind::console:
      console_without(text, kEndOfData);
      return;
    case Kind::device_name:
      if (file.word == DeviceWord::scrn) {
        screen_.print(text, false);
        return;
      }
      if (file.word == DeviceWord::cons) {
        console_without(text, 0xFF);
        return;
      }
      for (std::uint8_t b : text) put_byte(file, b);
      return;
    case Kind::character_device:
      for (std::uint8_t b : text) put_byte(file, b);
      return;
    case Kind::regular:
      break;
  }
  std::size_t left = text.size();
  while (left > 0) {
    if (file.fill == file.buffer.size()) write_out(file, false);
    const std::size_t run = std::min(left, file.buffer.size() - file.fill);
    std::memcpy(file.buffer.data() + file.fill, bytes, run);
    file.fill += run;
    bytes += run;
    left -= run;
  }
}

void Files::deliver_line_end(TextFile& file) {
  if (file.kind == Kind::device_name) {
    switch (file.word) {
      case DeviceWord::scrn:
        screen_.line_end();
        return;
      case DeviceWord::cons:
        screen_.console_out(kLineEnd, true);
        screen_.note_line_end();
        return;
      case DeviceWord::com1:
      case DeviceWord::com2:
        put_byte(file, '\r');
        return;
      default:
        break;
    }
  }
  if (file.kind == Kind::console) {
    screen_.console_out(kLineEnd, true);
    screen_.note_line_end();
    return;
  }
  deliver(file, kLineEnd);
}

void Files::end_statement(TextFile& file) {
  selected_ = nullptr;
  // A device gets the statement's bytes.
  if (file.kind != Kind::regular && file.handle >= 0 && file.fill > 0) write_out(file, false);
}

// The usual case of both writes: a file open for writing whose buffer has
// room, with nothing else to do.
void Files::write_text(int channel, Text text) {
  TextFile* file = find(channel);
  if (file != nullptr && file->mode == Mode::write && file->kind == Kind::regular &&
      text.size() <= file->buffer.size() - file->fill) {
    copy_bytes(file->buffer.data() + file->fill, reinterpret_cast<const std::uint8_t*>(text.data()),
               text.size());
    file->fill += text.size();
    selected_ = nullptr;
    return;
  }
  write_text_slow(channel, text);
}

void Files::write_line(int channel, Text text) {
  TextFile* file = find(channel);
  if (file != nullptr && file->mode == Mode::write && file->kind == Kind::regular &&
      text.size() + kLineEnd.size() <= file->buffer.size() - file->fill) {
    std::uint8_t* to = file->buffer.data() + file->fill;
    copy_bytes(to, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    file->fill += text.size() + kLineEnd.size();
    put_line_end(to + text.size());
    selected_ = nullptr;
    return;
  }
  write_line_slow(channel, text);
}

void Files::write_text_slow(int channel, Text text) {
  TextFile& file = selected_for_output(channel);
  deliver(file, text);
  end_statement(file);
}

void Files::write_line_slow(int channel, Text text) {
  TextFile& file = selected_for_output(channel);
  deliver(file, text);
  deliver_line_end(file);
  end_statement(file);
}

void Files::remove(int channel) {
  if (selected_ == channels_[channel].get()) selected_ = nullptr;
  channels_[channel].reset();
}

void Files::write_out(TextFile& file, bool closing) {
  auto fail = [&](ErrorCode code, OsError reason) {
    Cause cause;
    cause.reason = fs_.reason_text(reason);  // before the close can change it
    // The channel goes first, so that the end of the program does not write it again.
    close_quietly(file.handle);
    remove(file.channel);
    errors_.raise(code, std::move(cause));
  };
  // A pipe or a device may keep the write waiting: the stream's bytes go first.
  if (file.may_block) screen_.hand_over_stream();
  screen_.pace();
  // Stopped before anything was written to it: the file keeps what it held.
  if (file.cut_pending && closing && file.fill == 0 && stop_ != nullptr && stop_->pending() != 0)
    return;
  if (file.cut_pending) {
    file.cut_pending = false;
    OsError reason = OsError::none;
    // An output that could not be cut never gets the new bytes: written over
    // the old ones, they would leave a file that looks like an extract.
    if (!fs_.truncate(file.handle, reason))
      fail(failure_code(Request::truncate, reason, file.target()), reason);
  }
  // What went out is never sent again, whatever ends the loop.
  auto keep_from = [&](std::size_t done, std::size_t count) {
    std::memmove(file.buffer.data(), file.buffer.data() + done, count);
    file.fill = count;
  };
  for (std::size_t done = 0; done < file.fill;) {
    OsError reason = OsError::none;
    const long n = fs_.write(file.handle, file.buffer.data() + done, file.fill - done, reason);
    // A device or a pipe may take part of the bytes and the rest later (a
    // signal ends the wait); a file that takes fewer than asked is full.
    if (n == static_cast<long>(file.fill - done) || (file.may_block && n > 0)) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && reason == OsError::interrupted) {
      keep_from(done, file.fill - done);
      done = 0;
      check_interrupt(reason);
      continue;
    }
    // On a device the statement ends at the byte that failed, which stays for
    // the close to try again, as when the device took a byte at a time.
    keep_from(done, file.kind != Kind::regular ? 1 : file.fill - done);
    // Fewer bytes than asked, or no room: what was stored stays, the channel goes.
    if (n >= 0) reason = OsError::no_space;
    const ErrorCode code = failure_code(Request::write, reason, file.target());
    if (closing || reason == OsError::no_space) fail(code, reason);
    file.failed = true;
    raise_refused(code, reason);
  }
  file.fill = 0;
}

// ---- closing ----

void Files::close(int channel) {
  TextFile* file = find(channel);
  if (file == nullptr) return;
  // Its failure was reported once: what it kept gets one more try, and the
  // close reports nothing more.
  if (file->failed) {
    for (std::size_t done = 0; done < file->fill;) {
      OsError ignored;
      const long n =
          fs_.write(file->handle, file->buffer.data() + done, file->fill - done, ignored);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    close_quietly(file->handle);
    remove(channel);
    return;
  }
  if (file->mode == Mode::write && file->handle >= 0) {
    try {
      write_out(*file, true);
    } catch (const Stopped&) {
      // A stop while the data waits on a full pipe: give up on this channel only.
      close_quietly(file->handle);
      remove(channel);
      throw;
    }
  }
  if (file->handle >= 0) {
    OsError reason = OsError::none;
    const Target target = file->target();
    const bool closed = fs_.close(file->handle, reason);
    remove(channel);
    if (!closed) raise_refused(failure_code(Request::close, reason, target), reason);
    return;
  }
  remove(channel);
}

void Files::close_all() {
  for (int channel = 1; channel <= 255; ++channel) close(channel);
}

}  // namespace rt
