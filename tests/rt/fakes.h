// Memory stand-ins for the display, standard output and the keyboard.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "rt/error_messages.h"
#include "rt/gathering_sink.h"
#include "rt/grid.h"
#include "rt/ports.h"
#include "rt/screen.h"

namespace rt::testing {

class MemoryDisplay final : public Display {
 public:
  void scroll(const Grid&, int bottom) override {
    scrolls.push_back(bottom);
    // Printing that would never end fails instead of hanging.
    if (scrolls.size() > max_scrolls) throw std::runtime_error("printing does not come to an end");
  }
  void bell() override { ++bells; }
  void changed(const Grid&) override {}
  void sync(const Grid&, int, int) override {
    ++syncs;
    if (on_sync) on_sync();
  }
  void begin() override { ++begins; }
  void finish(const Grid&, int row, int col) override {
    finished = true;
    finish_row = row;
    finish_col = col;
  }

  std::function<void()> on_sync;  // while the display is brought up to date
  std::vector<int> scrolls;
  std::size_t max_scrolls = static_cast<std::size_t>(-1);
  int bells = 0;
  int syncs = 0;
  int begins = 0;
  bool finished = false;
  int finish_row = 0;
  int finish_col = 0;
};

// `data` holds every byte written; `handed` how many of them were flushed.
// Once shut, it takes nothing more.
class MemorySink final : public GatheringSink {
 public:
  void overflow(const std::uint8_t* bytes, std::size_t count) override {
    if (!shut_) data.append(reinterpret_cast<const char*>(bytes), count);
  }
  void flush() override {
    if (!shut_) handed = data.size();
    if (on_flush) on_flush();
  }
  void pace() override {}
  void shut() override { shut_ = true; }
  std::string data;
  std::size_t handed = 0;
  std::function<void()> on_flush;  // while the bytes are handed over

 private:
  bool shut_ = false;
};

// A sink with a room of `size` bytes, as the real one gathers: bytes written
// into the room reach `data` when it is full and at flush.
class RoomSink final : public GatheringSink {
 public:
  explicit RoomSink(std::size_t size) : room_(size) { set_room(room_.data(), room_.data() + size); }
  void overflow(const std::uint8_t* bytes, std::size_t count) override {
    flush();
    if (!shut_) data.append(reinterpret_cast<const char*>(bytes), count);
  }
  void flush() override {
    if (!shut_)
      data.append(reinterpret_cast<const char*>(room_.data()),
                  static_cast<std::size_t>(next() - room_.data()));
    set_room(room_.data(), room_.data() + room_.size());
  }
  void pace() override {}
  void shut() override {
    shut_ = true;
    flush();
  }
  std::string data;

 private:
  std::vector<std::uint8_t> room_;
  bool shut_ = false;
};

class FakeKeyboard final : public Keyboard {
 public:
  void settle_and_discard() override { log += "discard;"; }
  void wait_key() override { log += "key;"; }
  std::string log;
};

// The error number that `action` raises, or 0 when it raises none.
inline int raised_code(const std::function<void()>& action) {
  try {
    action();
  } catch (const Raised& raised) {
    return raised.code;
  }
  return 0;
}

// The text of a grid row: unknown cells as '.', known cells as their byte.
inline std::string row_text(const Grid& grid, int row) {
  std::string text;
  for (int col = 1; col <= grid.width(); ++col) {
    const Cell cell = grid.at(row, col);
    text += cell.known ? static_cast<char>(cell.ch) : '.';
  }
  return text;
}

// A console screen on a memory display, or a stream screen on a memory sink.
struct ScreenRig {
  explicit ScreenRig(ScreenSetup setup) : screen(setup, errors, &display, &sink) {}
  ScreenRig(const ScreenRig&) = delete;
  ScreenRig& operator=(const ScreenRig&) = delete;
  static ScreenRig console(int width, int height, int row, int col) {
    return ScreenRig(ScreenSetup{true, width, height, row, col});
  }
  static ScreenRig stream() { return ScreenRig(ScreenSetup{}); }

  Errors errors;
  MemoryDisplay display;
  MemorySink sink;
  Screen screen;
};

}  // namespace rt::testing
