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
#include "rt/text_file.h"

namespace rt {

namespace {

constexpr std::size_t kLineLimit = Files::Stretch::kLineLimit;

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

}  // namespace

Files::Files(Errors& errors, Screen& screen, FileSystem& fs, const StopFlag* stop)
    : errors_(errors), screen_(screen), fs_(fs), stop_(stop), line_scan_(best_line_scan()) {
  // A raised error ends the write under way: output goes back to the screen.
  errors_.on_abandon([this] {
    if (selected_ != nullptr) {
      TextFile* file = selected_;
      selected_ = nullptr;
      if (file->way->by_statement && file->fill > 0) {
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
  return file != nullptr && file->handle >= 0 && file->kind == ChannelKind::regular &&
         !file->may_block;
}

void Files::check_stop() const {
  rt::check_stop(stop_);
}

void Files::check_interrupt(OsError reason) const {
  if (reason == OsError::interrupted) check_stop();
}

void Files::raise_refused(ErrorCode code, OsError reason) {
  Cause cause;
  cause.reason = fs_.reason_text(reason);
  errors_.raise(code, std::move(cause));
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
  if (byte == kEndOfData && file.kind == ChannelKind::regular) {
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
  if (file != nullptr && file->kind == ChannelKind::regular && file->mode == Mode::read &&
      !file->end_reached && file->position < file->fill &&
      file->buffer[file->position] != kEndOfData)
    return 0;
  return end_test_slow(file);
}

int Files::end_test_slow(TextFile* file) {
  if (file == nullptr) errors_.raise(kBadFileNameOrNumber);
  if (file->kind == ChannelKind::device_name && file->word == DeviceWord::kybd)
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
  if (input_ != nullptr && input_->kind == ChannelKind::regular && input_->mode == Mode::read &&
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
  if (vector_) {
    Lane lane = this->lane();
    const bool taken = take(lane, line);
    settle(lane);
    return taken;
  }
  const std::uint8_t* after = usual_line(next_, end_, line);
  if (after == nullptr) return false;
  next_ = after;
  return true;
}

// Marks the next batches of the block until one holds a mark; false at the
// block's end without one.
bool Files::Stretch::mark_batch() {
  while (scanned_ < end_) {
    const std::size_t count = std::min(static_cast<std::size_t>(end_ - scanned_), kBatch);
    marked_ = mark_line_ends(scanned_, count, readable_,
                             static_cast<std::uint32_t>(scanned_ - block_), ends_, sparse_);
    // The way for the next batch: lines seldom change their length much.
    sparse_ = static_cast<std::size_t>(marked_ - ends_) * 256 < count;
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
  if (file == nullptr || file->way != &kToFile) return;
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
  const bool consume_lf = f.kind != ChannelKind::device_name;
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

// ---- closing ----

void Files::remove(int channel) {
  if (selected_ == channels_[channel].get()) selected_ = nullptr;
  channels_[channel].reset();
}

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
