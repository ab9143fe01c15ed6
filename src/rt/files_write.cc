#include <cstring>
#include <string>

#include "rt/bytes.h"
#include "rt/failures.h"
#include "rt/files.h"
#include "rt/text_file.h"

// Writing: each channel open for writing goes one of these ways, chosen at
// opening (write_way), and a statement calls through it.

namespace rt {

const Files::WriteWay Files::kToFile{&Files::put_in_block, &Files::line_end_in_block, false};
const Files::WriteWay Files::kToDevice{&Files::put_all_but_end_of_data, &Files::line_end_in_block,
                                       true};
const Files::WriteWay Files::kToDeviceWord{&Files::put_in_block, &Files::line_end_in_block, true};
const Files::WriteWay Files::kToSerialPort{&Files::put_in_block, &Files::cr_in_block, true};
const Files::WriteWay Files::kToConsole{&Files::put_to_console, &Files::console_line_end, false};
const Files::WriteWay Files::kToConsoleDevice{&Files::put_to_console_device,
                                              &Files::console_line_end, false};
const Files::WriteWay Files::kToScreen{&Files::put_to_screen, &Files::screen_line_end, false};

TextFile& Files::selected_for_output(int channel) {
  TextFile* file = find(channel);
  if (file == nullptr) errors_.raise(kBadFileNameOrNumber);
  if (file->mode == Mode::read) errors_.raise(kBadFileMode);
  selected_ = file;
  return *file;
}

// The usual case of both writes: a file open for writing whose buffer has
// room, with nothing else to do.
void Files::write_text(int channel, Text text) {
  TextFile* file = find(channel);
  if (file != nullptr && file->way == &kToFile && text.size() <= file->buffer.size() - file->fill) {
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
  if (file != nullptr && file->way == &kToFile &&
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
  (this->*file.way->text)(file, text);
  end_statement(file);
}

void Files::write_line_slow(int channel, Text text) {
  TextFile& file = selected_for_output(channel);
  (this->*file.way->text)(file, text);
  (this->*file.way->line_end)(file);
  end_statement(file);
}

void Files::end_statement(TextFile& file) {
  selected_ = nullptr;
  if (file.way->by_statement && file.fill > 0) write_out(file, false);
}

void Files::put_in_block(TextFile& file, Text text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  if (text.size() <= file.buffer.size() - file.fill) {
    copy_bytes(file.buffer.data() + file.fill, bytes, text.size());
    file.fill += text.size();
    return;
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

void Files::put_all_but_end_of_data(TextFile& file, Text text) {
  for (;;) {
    const std::size_t run = text.find(static_cast<char>(kEndOfData));
    put_in_block(file, text.substr(0, run));
    if (run == Text::npos) return;
    text.remove_prefix(run + 1);
  }
}

void Files::line_end_in_block(TextFile& file) {
  put_in_block(file, kLineEnd);
}

void Files::cr_in_block(TextFile& file) {
  put_in_block(file, "\r");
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

void Files::put_to_console(TextFile&, Text text) {
  console_without(text, kEndOfData);
}

void Files::put_to_console_device(TextFile&, Text text) {
  console_without(text, 0xFF);
}

void Files::console_line_end(TextFile&) {
  screen_.console_out(kLineEnd, true);
  screen_.note_line_end();
}

void Files::put_to_screen(TextFile&, Text text) {
  screen_.print(text, false);
}

void Files::screen_line_end(TextFile&) {
  screen_.line_end();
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
    keep_from(done, file.way->by_statement ? 1 : file.fill - done);
    // Fewer bytes than asked, or no room: what was stored stays, the channel goes.
    if (n >= 0) reason = OsError::no_space;
    const ErrorCode code = failure_code(Request::write, reason, file.target());
    if (closing || reason == OsError::no_space) fail(code, reason);
    file.failed = true;
    raise_refused(code, reason);
  }
  file.fill = 0;
}

}  // namespace rt
