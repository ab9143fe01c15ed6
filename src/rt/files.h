// Sequential text files on numbered channels: opened by name for reading or
// writing, read line by line, written through the print operations, closed.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "rt/bytes.h"
#include "rt/error_codes.h"
#include "rt/filesystem.h"
#include "rt/line_ends.h"
#include "rt/names.h"
#include "rt/ports.h"
#include "rt/screen.h"

namespace rt {

struct TextFile;
struct DeviceName;

class Files {
 public:
  enum class Mode { read, write };

  Files(Errors& errors, Screen& screen, FileSystem& fs, const StopFlag* stop);
  ~Files();
  Files(const Files&) = delete;
  Files& operator=(const Files&) = delete;

  // Opens `name` (a file or a device name) on `channel`, 1 to 255. A
  // `buffer_length` of -1 takes the default block of 64 KiB (a device reads a
  // byte at a time and is written a statement at a time); other values must
  // be above 0. Raises the error of whatever stands in the way.
  void open(Text name, int channel, Mode mode, int buffer_length = -1);
  // -1 when the data of the channel has ended, else 0.
  int end_test(int channel);
  // The next line, without its line end. The text lasts until the next call
  // on the channel (it may lie in the channel's buffer).
  Text read_line(int channel);
  // The same, copied into `line`.
  void read_line(int channel, std::string& line);
  class Stretch;
  // Writes `text` as it is; write_line adds the channel's line end.
  void write_text(int channel, Text text);
  void write_line(int channel, Text text);
  // Writes out what is buffered and closes; a channel not open is no error.
  void close(int channel);
  // Closes every open channel; the end steps call it.
  void close_all();

  // How the pass's stretches find their lines; best_line_scan() unless set.
  // The vector way only where the processor has it.
  void set_line_scan(LineScan scan) { line_scan_ = scan; }
  LineScan line_scan() const { return line_scan_; }

  bool is_open(int channel) const;
  // The last part of the name under which the opening of `channel` made a new
  // file, where the 8.3 cut made it differ from the typed one.
  std::optional<std::string> created_as(int channel) const;
  // The last part of the existing file that the opening of `channel` wrote
  // over, where the 8.3 cut led to it from a typed part that differs from it
  // by more than letter case.
  std::optional<std::string> overwrote_as(int channel) const;
  // The host path that the opening of `channel` reached (empty for a device
  // name), and whether it is a regular file, not a pipe, terminal or device.
  std::string host_path(int channel) const;
  bool regular_file(int channel) const;
  // Whether the data read on `channel` held LF bytes but no CR.
  bool lf_only(int channel) const;

 private:
  // The file open on `channel`; null for none or a number out of range.
  TextFile* find(int channel) const;
  // The file a write statement goes to; raises 52 or 54 when it can take none.
  TextFile& selected_for_output(int channel);
  [[gnu::noinline]] void write_text_slow(int channel, Text text);
  [[gnu::noinline]] void write_line_slow(int channel, Text text);
  // A write statement is over: a device gets its bytes now.
  void end_statement(TextFile& file);
  // The ways a channel is written, one chosen at opening: a file a block at
  // a time (a pipe, the null device too), a device a statement at a time,
  // the screen's console path, the screen.
  struct WriteWay;
  friend struct TextFile;  // which holds its channel's way
  static const WriteWay kToFile, kToDevice, kToDeviceWord, kToSerialPort, kToConsole,
      kToConsoleDevice, kToScreen;
  // The way for what opening found the channel to be; none for reading.
  static const WriteWay* write_way(const TextFile& file);
  // The ways' steps. Into the buffer, written out when full; a character
  // device never gets the end-of-data byte.
  void put_in_block(TextFile& file, Text bytes);
  void put_all_but_end_of_data(TextFile& file, Text bytes);
  void line_end_in_block(TextFile& file);
  // A serial port's line end is CR alone.
  void cr_in_block(TextFile& file);
  // CON drops the end-of-data byte, CONS: the byte FFh; both end a line as the
  // console path does. SCRN: prints as the screen does.
  void put_to_console(TextFile& file, Text bytes);
  void put_to_console_device(TextFile& file, Text bytes);
  void console_line_end(TextFile& file);
  void console_without(Text text, std::uint8_t dropped);
  void put_to_screen(TextFile& file, Text bytes);
  void screen_line_end(TextFile& file);
  // The buffer to the handle, a pending cut first; a full disk or a failure at `closing`
  // gives the channel up.
  void write_out(TextFile& file, bool closing);
  int end_test_slow(TextFile* file);
  bool read_plain_line(TextFile& file, Text& line);
  void read_line_slow(TextFile* file, std::string& line);
  // The next byte, the next block read when needed; false at the end of the data.
  bool take(TextFile& file, std::uint8_t& byte);
  void put_back(TextFile& file);
  // Reads the next block into the buffer; false at the end of the data.
  bool fill_buffer(TextFile& file);
  // Forgets the channel; its handle is the caller's to close.
  void remove(int channel);
  // Opening, in the order of its checks: the name, the channel, the lookup,
  // then the device, the file to read, or the file to write.
  struct FileName;
  FileName read_file_name(Text name, Mode mode);
  // The channel's record and its buffer (the default length unless one is given).
  std::unique_ptr<TextFile> new_channel(int channel, Mode mode, int buffer_length);
  // A name that is no device word: refused if open for writing, or if read
  // while standard output goes into it; looked up. Then opened.
  HostFile find_file_name(TextFile& file, const FileName& name, Mode mode);
  void open_host_file(TextFile& file, const FileName& name, const HostFile& host, Mode mode);
  // The host file the name stands for; a refusal raises the error it gives.
  HostFile look_up(const FileName& name, Mode mode);
  // A reserved word's device; CON for writing goes to the screen with no handle.
  void open_reserved_device(TextFile& file, const HostFile& host, Mode mode);
  void open_for_reading(TextFile& file, const HostFile& host);
  void open_for_writing(TextFile& file, const HostFile& host);
  int open_or_create(const HostFile& host);
  // Whether the file `id` is open on any channel.
  bool open_on_a_channel(const FileId& id) const;
  // A `WORD:` device: its options checked, then its host device opened and set.
  void open_device_name(TextFile& file, const DeviceName& device, Mode mode);
  void open_host(TextFile& file, const std::string& path, Mode mode);
  // The channel's kind, buffer and waiting, from what the handle turned out to be.
  void finish_open(TextFile& file);
  [[noreturn]] void refuse_opened(TextFile& file, ErrorCode code, const char* why = nullptr);
  [[noreturn]] void refuse_standard_output(TextFile& file);
  void close_quietly(int handle);
  // Raises `code` with the system's words for `reason`.
  [[noreturn]] void raise_refused(ErrorCode code, OsError reason);
  // Error 5 for a line past the limit.
  [[noreturn]] void raise_too_long();
  void check_stop() const;
  // An interrupted call is where a pending stop ends the run.
  void check_interrupt(OsError reason) const;

  Errors& errors_;
  Screen& screen_;
  FileSystem& fs_;
  const StopFlag* stop_;
  std::array<std::unique_ptr<TextFile>, 256> channels_;
  TextFile* selected_ = nullptr;
  std::string line_;  // a line read byte by byte
  LineScan line_scan_;
};

// A line end as written to a file or a device: CR LF.
inline constexpr Text kLineEnd = "\r\n";
[[gnu::always_inline]] inline std::uint8_t* put_line_end(std::uint8_t* to) {
  to[0] = '\r';
  to[1] = '\n';
  return to + kLineEnd.size();
}

// The per-line pass's usual stretch, with no call into Files per line: the
// lines that lie whole in the input channel's block are taken from it, and
// what they write is put into the room left in the output channel's block.
// It lends the two blocks and hands them back when it ends; while it lives,
// nothing else is called on the two channels except inside outside().
//
// The pass spends nearly all its time here, and its speed is measured
// (bench/run.py, callgrind's instruction and branch-miss counts): benchmark
// any change to it, however small it looks.
class Files::Stretch {
 public:
  // An output channel that is not a file open for writing lends no room.
  Stretch(Files& files, int input, int output);
  ~Stretch();
  Stretch(const Stretch&) = delete;
  Stretch& operator=(const Stretch&) = delete;

  // The next line when it lies whole in the block with the byte after its CR
  // (so that an LF is seen), as read line would give it; else false, and
  // nothing has moved: the end test and read line take that line.
  bool take(Text& line);

  // The longest line is one byte shorter.
  static constexpr std::size_t kLineLimit = 32767;

  // Whether the room holds all that a line can put: its bytes and two line ends.
  bool fits(Text line) const {
    return static_cast<std::size_t>(room_end_ - out_) >= line.size() + 2 * kLineEnd.size();
  }
  // A key of at most `Width` bytes, after a line end when `line_end_first`.
  template <std::size_t Width>
  void put_key(Text key, bool line_end_first) {
    // One copy of a whole block, whatever the key's length, spares a branch
    // on it; the tail past the key is not counted.
    constexpr std::size_t kBlock = (Width + 15) / 16 * 16;
    static_assert(Width > 0 && kBlock <= 64, "a key is copied as one block of a few moves");
    std::uint8_t* to = out_;
    put_line_end(to);
    to += line_end_first ? kLineEnd.size() : 0;
    const auto* from = reinterpret_cast<const std::uint8_t*>(key.data());
    if (room_end_ - to >= static_cast<std::ptrdiff_t>(kBlock) &&
        readable_ - from >= static_cast<std::ptrdiff_t>(kBlock))
      copy_block<kBlock>(to, from);
    else
      copy_bytes(to, from, key.size());
    out_ = to + key.size();
  }
  // The text, then a line end.
  void put_line(Text text);

  // The vector way, for a loop that keeps the stretch's state in registers:
  // the bytes it stores into the room may alias anything in memory, so state
  // read from the stretch itself would be read again after every store.
  struct Lane {
    const std::uint8_t* block;
    const std::uint8_t* end;
    const std::uint8_t* readable;
    const std::uint8_t* next;
    const std::uint32_t* at;
    const std::uint32_t* marked;
    std::uint8_t* out;
    std::uint8_t* room_end;
  };
  Lane lane() const { return {block_, end_, readable_, next_, at_, marked_, out_, room_end_}; }
  // The lane's progress becomes the stretch's, before anything else is called on it.
  void settle(const Lane& lane) {
    next_ = lane.next;
    at_ = lane.at;
    marked_ = lane.marked;
    out_ = lane.out;
  }
  // The next batch's marks in the lane, once it has passed those it held;
  // false at the block's end.
  bool refill(Lane& lane) {
    settle(lane);
    const bool more = mark_batch();
    lane = this->lane();
    return more;
  }
  // take() on a lane: the usual line ends at the next marked byte, a CR
  // that has no LF before it (LF CR is part of a line), with the byte after
  // it in the block.
  [[gnu::always_inline]] bool take(Lane& lane, Text& line) {
    if (lane.at == lane.marked && !refill(lane)) return false;
    const std::uint8_t* p = lane.block + *lane.at;
    const auto length = static_cast<std::size_t>(p - lane.next);
    if (*p != '\r' || lane.end - p < 2 || length >= kLineLimit || lf_before(p, length))
      return false;
    ++lane.at;
    line = Text(reinterpret_cast<const char*>(lane.next), length);
    lane.next = p + (p[1] == '\n' ? 2 : 1);
    return true;
  }
  // Whether the line of `length` bytes that ends at `p` ends in an LF: read
  // without a branch, its own CR standing in for an empty line's last byte.
  static bool lf_before(const std::uint8_t* p, std::size_t length) {
    return p[-static_cast<std::ptrdiff_t>(length != 0)] == '\n';
  }
  // Steps that store whole blocks whatever a line's bytes, and move the
  // room's end by arithmetic, read kWindow bytes from a line's start and
  // from its end, and store at most the line, two line ends and kTail bytes
  // past them.
  static constexpr std::size_t kWindow = 96;
  static constexpr std::size_t kTail = 136;
  // The last place for the CR of a line of the lane's marked batch that
  // such steps may take: the byte after it in the block, and kWindow bytes
  // from it readable, and so from the line's start. Null where the room may
  // not hold all that they store for every marked line, or the block is too
  // short.
  static const std::uint8_t* light_limit(const Lane& lane) {
    const auto lines = static_cast<std::size_t>(lane.marked - lane.at);
    const auto span = static_cast<std::size_t>(lane.block + lane.marked[-1] - lane.next);
    if (static_cast<std::size_t>(lane.room_end - lane.out) <
        span + 2 * kLineEnd.size() * lines + kTail)
      return nullptr;
    const std::ptrdiff_t last =
        std::min(lane.end - lane.block - 2,
                 lane.readable - lane.block - static_cast<std::ptrdiff_t>(kWindow));
    return last < 0 ? nullptr : lane.block + last;
  }
#if defined(__x86_64__)
  // A key of `length` bytes at `key`, counted only when `put`, after a line
  // end when `line_end_first`.
  template <std::size_t Width>
  [[gnu::target("avx2"), gnu::always_inline]] static void put_key_if(Lane& lane,
                                                                     const std::uint8_t* key,
                                                                     std::size_t length, bool put,
                                                                     bool line_end_first) {
    static_assert(Width <= 32 && Width + 64 <= kWindow, "a key is stored as one block of 32");
    std::uint8_t* to = lane.out;
    put_line_end(to);
    to += kLineEnd.size() * static_cast<std::size_t>(put & line_end_first);
    copy_block_avx2<32>(to, key);
    lane.out += static_cast<std::size_t>(put) * static_cast<std::size_t>(to + length - lane.out);
  }
  // A text of at most 64 bytes at `text` (within kWindow of the line's
  // start) and a line end, counted only when `put`.
  [[gnu::target("avx2"), gnu::always_inline]] static void put_text_if(Lane& lane,
                                                                      const std::uint8_t* text,
                                                                      std::size_t length,
                                                                      bool put) {
    copy_block_avx2<64>(lane.out, text);
    put_line_end(lane.out + length);
    lane.out += static_cast<std::size_t>(put) * (length + kLineEnd.size());
  }
  // Any text and a line end: whole blocks of 32, the last one's tail not counted.
  [[gnu::target("avx2"), gnu::always_inline]] static void put_text(Lane& lane,
                                                                   const std::uint8_t* text,
                                                                   std::size_t length) {
    for (std::size_t at = 0; at < length; at += 32) copy_block_avx2<32>(lane.out + at, text + at);
    lane.out = put_line_end(lane.out + length);
  }
#endif

  // Runs `write` with the output block handed back, so that it may go
  // through write_text and write_line (a line that does not fit the room).
  template <class Write>
  void outside(Write write) {
    hand_back_room();
    write();
    borrow_room();
  }

 private:
  // Marks batches of the block until one holds a mark; false at its end.
  bool mark_batch();
  // The output file's room, or none when it is not a file open for writing.
  void borrow_room();
  // What was put in the room becomes the file's; the room is given up.
  void hand_back_room();

  // The vector way marks this many bytes of the block at a time.
  static constexpr std::size_t kBatch = 2048;

  Files& files_;
  TextFile* input_;
  int output_;
  TextFile* output_file_ = nullptr;
  const std::uint8_t* next_ = nullptr;
  const std::uint8_t* end_ = nullptr;
  // The end of the buffer the block lies in: bytes up to it may be read past
  // a line's end (a copy of a whole block whose tail is not counted).
  const std::uint8_t* readable_ = nullptr;
  std::uint8_t* out_ = nullptr;
  std::uint8_t* room_end_ = nullptr;
  // The vector way: the offsets in the block of the bytes the line rules look
  // at (mark_line_ends), from `at_` to `marked_` not yet passed, and how far
  // the block has been marked.
  bool vector_;
  const std::uint8_t* block_ = nullptr;
  const std::uint8_t* scanned_ = nullptr;
  bool sparse_ = false;
  const std::uint32_t* at_ = nullptr;
  const std::uint32_t* marked_ = nullptr;
  std::uint32_t ends_[line_ends_room(kBatch)];
};

}  // namespace rt
