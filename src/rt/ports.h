// The small interfaces through which the run-time reaches the operating system.
// The platform layer implements them for Linux; tests put fakes in their place.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rt {

class Grid;

// Shows the screen's cell grid on a real display.
class Display {
 public:
  virtual ~Display() = default;
  // Called before the grid scrolls rows 1..bottom up by one, so that the lines
  // leaving the top reach the display (and its scrollback) as they were.
  virtual void scroll(const Grid& grid, int bottom) = 0;
  virtual void bell() = 0;
  // Cells changed; the display may show them now or at its own pace.
  virtual void changed(const Grid& grid) = 0;
  // Bring the display up to date now; the cursor goes to (row, col).
  virtual void sync(const Grid& grid, int row, int col) = 0;
  // The console device wrote cells at the cursor. A display that keeps a
  // transcript of settled rows writes them now; one that repaints changed
  // cells may show them at its own pace.
  virtual void console_wrote(const Grid& grid, int row, int col) { sync(grid, row, col); }
  // The program is about to wait for the user (a key, the exit prompt); the
  // display has already been brought up to date by sync.
  virtual void before_wait(const Grid&, int /*row*/, int /*col*/) {}
  // Time passes without a change (a long read): cells that have waited about
  // 33 ms unshown are shown now. Cheap enough to call for every block read.
  virtual void pace(const Grid&) {}
  // The first drawing: from here on the visible cursor is off.
  virtual void begin() = 0;
  // Hand the display back with the visible cursor at (row, col).
  virtual void finish(const Grid& grid, int row, int col) = 0;
};

// Standard output as a byte stream, in stream mode. Failures are ignored.
// Written bytes may be gathered, in order, until flush, or until they have
// waited about 33 ms and pace is called.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void write(const std::uint8_t* bytes, std::size_t count) = 0;
  // Hands every gathered byte to the system now.
  virtual void flush() = 0;
  // Hands the gathered bytes over once they have waited about 33 ms; cheap
  // enough to call for every block read.
  virtual void pace() = 0;
  // Drops what is gathered and every byte written from here on.
  virtual void shut() = 0;
};

// The keyboard, for the exit prompt.
class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // Waits a moment, then drops every key press that is waiting.
  virtual void settle_and_discard() = 0;
  virtual void wait_key() = 0;
  // False once no key can be read where the prompt would show (the run went
  // on in the background): there is no prompt then.
  virtual bool can_answer() const { return true; }
};

// Tells whether a stop signal has arrived; polled at safe points.
class StopFlag {
 public:
  virtual ~StopFlag() = default;
  virtual int pending() const = 0;  // 0, or the signal number
};

}  // namespace rt
