#include "rt/screen.h"

#include <algorithm>
#include <array>
#include <string>

#include "rt/bytes.h"

namespace rt {

namespace {

bool is_control(std::uint8_t b) {
  switch (b) {
    case 7:
    case 9:
    case 10:
    case 11:
    case 12:
    case 13:
    case 28:
    case 29:
    case 30:
    case 31:
      return true;
    default:
      return false;
  }
}

int next_tab_stop(int col) {
  return ((col - 1) / 8 + 1) * 8 + 1;
}

// Bytes that the stream does not pass on as they are, or that move its column oddly.
constexpr std::array<bool, 256> kStreamSpecial = [] {
  std::array<bool, 256> table{};
  for (int b : {0, 9, 10, 11, 12, 13}) table[b] = true;
  return table;
}();

}  // namespace

class Screen::Mode {
 public:
  virtual ~Mode() = default;
  virtual void sync() = 0;
  virtual void hand_over() = 0;
  virtual void pace() = 0;
  virtual void before_wait() = 0;
  virtual void finish() = 0;
};

// The display is brought up to date; nothing is shown before the first drawing.
class Screen::ConsoleMode final : public Mode {
 public:
  explicit ConsoleMode(Screen& screen) : s_(screen) {}
  void sync() override {
    if (s_.drawn_) s_.display_->sync(s_.grid_, s_.row_, s_.shown_col());
  }
  void hand_over() override {}
  void pace() override {
    if (s_.drawn_) s_.display_->pace(s_.grid_);
  }
  void before_wait() override {
    if (s_.drawn_) s_.display_->before_wait(s_.grid_, s_.row_, s_.shown_col());
  }
  void finish() override { s_.display_->finish(s_.grid_, s_.row_, s_.shown_col()); }

 private:
  Screen& s_;
};

// Every moment that may wait hands the gathered bytes over.
class Screen::StreamMode final : public Mode {
 public:
  explicit StreamMode(ByteSink& sink) : sink_(sink) {}
  void sync() override { sink_.flush(); }
  void hand_over() override { sink_.flush(); }
  void pace() override { sink_.pace(); }
  void before_wait() override { sink_.flush(); }
  void finish() override { sink_.flush(); }

 private:
  ByteSink& sink_;
};

Screen::Screen(const ScreenSetup& setup, Errors& errors, Display* display, GatheringSink* sink)
    : errors_(errors),
      display_(display),
      sink_(sink),
      mode_(setup.console ? std::unique_ptr<Mode>(std::make_unique<ConsoleMode>(*this))
                          : std::make_unique<StreamMode>(*sink)),
      console_(setup.console),
      width_(std::max(setup.width, 1)),
      height_(std::max(setup.height, 2)),
      row_(std::clamp(setup.row, 1, height_)),
      col_(std::clamp(setup.col, 1, width_)),
      grid_(console_ ? width_ : 1, console_ ? height_ : 1),
      last_row_(std::min(height_, 255)),
      last_col_(std::min(width_, 255)) {
  if (row_ == height_) {
    row_ = height_ - 1;
    scroll_pending_ = true;
  }
}

Screen::~Screen() = default;

void Screen::ensure_drawn() {
  if (drawn_) return;
  drawn_ = true;
  if (scroll_pending_) {
    scroll_pending_ = false;
    scroll_window();
  }
  display_->begin();
}

void Screen::scroll_window() {
  if (height_ < 2) return;
  display_->scroll(grid_, height_ - 1);
  grid_.scroll_up(1, height_ - 1, attr_);
}

void Screen::put_latest() {
  grid_.put_run(latest_.row, latest_.col, latest_.bytes, latest_.length, attr_);
  latest_.length = 0;
  display_->changed(grid_);
}

void Screen::print(Text item, bool line_end_after) {
  settle();
  if (console_)
    print_console(item, line_end_after);
  else
    print_stream(item, line_end_after);
}

void Screen::print(PlainText plain, bool line_end_after) {
  settle();
  const Text item = plain.text();
  if (line_end_after || item.empty()) {
    print(item, line_end_after);
    return;
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(item.data());
  if (!console_) {
    stream_plain(bytes, item.size());
    return;
  }
  const int length = static_cast<int>(item.size());
  if (breaks_before(col_, length, width_)) line_end();
  console_plain(bytes, length);
  display_->changed(grid_);
}

void Screen::print_pair_general(Text a, Text b) {
  settle();
  if (!console_) {
    // Both items and the two line ends they may need, straight into the room.
    if (std::uint8_t* to = sink_->room_for(a.size() + b.size() + 4)) {
      int col = stream_col_;
      for (const Text item : {a, b}) {
        const int length = static_cast<int>(item.size());
        if (breaks_before(col, length, width_)) {
          to[0] = 13;
          to[1] = 10;
          to += 2;
          col = 1;
        }
        copy_bytes(to, reinterpret_cast<const std::uint8_t*>(item.data()), item.size());
        to += item.size();
        col += length;
      }
      stream_col_ = col;
      sink_->commit(to);
      return;
    }
  }
  print(PlainText::made_plain(a), false);
  print(PlainText::made_plain(b), false);
}

void Screen::print_stream(Text item, bool line_end_after) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(item.data());
  // The usual item goes out as it is: every byte that needs care is below 14.
  if (!line_end_after && find_below(bytes, item.size(), 14) == item.size()) {
    stream_plain(bytes, item.size());
    return;
  }
  stream_item(item, breaks_before(stream_col_, static_cast<int>(item.size()), width_),
              line_end_after);
}

void Screen::stream_plain(const std::uint8_t* bytes, std::size_t count) {
  const int length = static_cast<int>(count);
  if (breaks_before(stream_col_, length, width_)) {
    static constexpr std::uint8_t kCrLf[] = {13, 10};
    sink_->write(kCrLf, 2);
    stream_col_ = 1;
  }
  stream_col_ += length;
  if (count > 0) sink_->write(bytes, count);
}

void Screen::print_console(Text item, bool line_end_after) {
  const int length = static_cast<int>(item.size());
  if (breaks_before(col_, length, width_)) line_end();
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(item.data());
  if (length > 0) {
    if (find_below(bytes, item.size(), 32) == item.size())
      console_plain(bytes, length);
    else
      console_bytes(bytes, item.size());
    display_->changed(grid_);
  }
  if (line_end_after) line_end();
}

// Bytes without a control byte: one run of cells when they fit in the row.
void Screen::console_plain(const std::uint8_t* bytes, int length) {
  if (col_ + length - 1 > width_) {
    console_bytes(bytes, static_cast<std::size_t>(length));
    return;
  }
  if (!drawn_) ensure_drawn();
  grid_.put_run(row_, col_, bytes, length, attr_);
  col_ += length;
}

void Screen::glyph(std::uint8_t byte) {
  if (col_ == width_ + 1) line_end();
  ensure_drawn();
  grid_.put(row_, col_, byte, attr_);
  ++col_;
}

void Screen::console_bytes(const std::uint8_t* bytes, std::size_t count) {
  const int window_bottom = height_ - 1;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t b = bytes[i];
    if (!is_control(b)) {
      glyph(b);
      continue;
    }
    const bool window = row_ <= window_bottom;
    switch (b) {
      case 7:
        display_->bell();
        break;
      case 9:
        // A row narrower than 8 columns holds no tab stop: the tab ends at the
        // full row instead of running on for ever.
        do glyph(' ');
        while ((col_ - 1) % 8 != 0 && (width_ >= 8 || col_ <= width_));
        break;
      case 10:
      case 13:
        line_end();
        break;
      case 11:
        row_ = 1;
        col_ = 1;
        break;
      case 12:
        ensure_drawn();
        grid_.clear_rows(1, window_bottom, attr_);
        row_ = 1;
        col_ = 1;
        break;
      case 28:
        if (col_ + 1 <= width_) {
          ++col_;
        } else if (window && row_ != window_bottom) {
          ++row_;
          col_ = 1;
        }
        break;
      case 29:
        if (col_ > 1) {
          col_ = std::min(col_ - 1, width_);
        } else if (window && row_ != 1) {
          --row_;
          col_ = width_;
        }
        break;
      case 30:
        if (window && row_ != 1) --row_;
        break;
      case 31:
        if (window && row_ != window_bottom) ++row_;
        break;
    }
  }
}

void Screen::line_end() {
  if (!console_) {
    static constexpr std::uint8_t kCrLf[] = {13, 10};
    sink_->write(kCrLf, 2);
    stream_col_ = 1;
    return;
  }
  settle();
  col_ = 1;
  if (row_ == height_) {
    scroll_window();
    row_ = height_ - 1;
  } else if (row_ == height_ - 1) {
    scroll_window();
  } else {
    ++row_;
  }
}

void Screen::stream_item(Text item, bool break_first, bool line_end_after) {
  // One write per print call. Every byte that needs care is below 14: one
  // sweep tells whether any is there.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(item.data());
  const bool plain = find_below(bytes, item.size(), 14) == item.size() ||
                     std::none_of(item.begin(), item.end(), [](char ch) {
                       return kStreamSpecial[static_cast<std::uint8_t>(ch)];
                     });
  if (plain && !break_first && !line_end_after) {
    stream_col_ += static_cast<int>(item.size());
    if (!item.empty())
      sink_->write(reinterpret_cast<const std::uint8_t*>(item.data()), item.size());
    return;
  }
  // Each byte gives at most two (a line end), plus a break before and a line end
  // after; short items, most of them, are put together on the stack.
  char small[128];
  std::string large;
  const std::size_t most = item.size() * 2 + 4;
  char* out = small;
  if (most > sizeof small) {
    large.resize(most);
    out = large.data();
  }
  std::size_t n = 0;
  auto crlf = [&] {
    out[n++] = '\r';
    out[n++] = '\n';
    stream_col_ = 1;
  };
  if (break_first) crlf();
  for (char ch : item) {
    switch (static_cast<std::uint8_t>(ch)) {
      case 0:
        break;
      case 10:
      case 13:
        crlf();
        break;
      case 11:
      case 12:
        out[n++] = ch;
        stream_col_ = 1;
        break;
      case 9:
        out[n++] = ch;
        stream_col_ = next_tab_stop(stream_col_);
        break;
      default:
        out[n++] = ch;
        ++stream_col_;
    }
  }
  if (line_end_after) crlf();
  if (n > 0) sink_->write(reinterpret_cast<const std::uint8_t*>(out), n);
}

void Screen::refuse_place() {
  errors_.raise(kIllegalFunctionCall);
}

int Screen::cursor_row() const {
  if (col_ == width_ + 1) return row_ >= height_ - 1 ? height_ - 1 : row_ + 1;
  return row_;
}

void Screen::note_line_end() {
  // In console mode the teletype path has already moved the cursor as the
  // terminal moves it; only the stream keeps the cursor by this rule.
  if (console_) return;
  row_ = row_ >= height_ - 1 ? height_ - 1 : row_ + 1;
  stream_col_ = 1;
}

void Screen::teletype_line_feed() {
  if (row_ < height_) {
    ++row_;
    return;
  }
  // At the bottom the whole display scrolls, as a terminal scrolls its output.
  display_->scroll(grid_, height_);
  grid_.scroll_up(1, height_, attr_);
}

void Screen::console_out(Text bytes, bool paced) {
  if (!console_) {
    // Gathered with the printed bytes, in order: handed over by themselves they
    // cost a system call for every statement written to the console device.
    if (!bytes.empty())
      sink_->write(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return;
  }
  settle();
  ensure_drawn();
  for (char ch : bytes) {
    const auto b = static_cast<std::uint8_t>(ch);
    switch (b) {
      case 7:
        display_->bell();
        break;
      case 8:
        col_ = std::max(1, std::min(col_, width_) - 1);
        break;
      case 9:
        do {
          if (col_ == width_ + 1) {
            col_ = 1;
            teletype_line_feed();
          }
          grid_.put(row_, col_, ' ', attr_);
          ++col_;
        } while ((col_ - 1) % 8 != 0 && col_ <= width_);
        break;
      case 10:
        teletype_line_feed();
        break;
      case 13:
        col_ = 1;
        break;
      default:
        if (col_ == width_ + 1) {
          col_ = 1;
          teletype_line_feed();
        }
        grid_.put(row_, col_, b, attr_);
        ++col_;
    }
  }
  // A listing written to the console device would otherwise be painted a
  // statement at a time: every change, not what there is to see.
  if (paced)
    display_->console_wrote(grid_, row_, shown_col());
  else
    display_->sync(grid_, row_, shown_col());
}

void Screen::sync() {
  settle();
  mode_->sync();
}

void Screen::hand_over_stream() {
  mode_->hand_over();
}

void Screen::pace() {
  settle();
  mode_->pace();
}

void Screen::before_wait() {
  settle();
  mode_->before_wait();
}

void Screen::finish() {
  settle();
  mode_->finish();
}

}  // namespace rt
