#include "rt/screen.h"

#include <algorithm>
#include <array>
#include <vector>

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

namespace {

// Where the screen starts, as both halves take it: a cursor on the last row
// starts a row higher, the window scrolled first.
struct Start {
  explicit Start(const ScreenSetup& setup)
      : width(std::max(setup.width, 1)),
        height(std::max(setup.height, 2)),
        row(std::clamp(setup.row, 1, height)),
        col(std::clamp(setup.col, 1, width)) {
    if (row == height) {
      row = height - 1;
      scroll_pending = true;
    }
  }
  int width;
  int height;
  int row;
  int col;
  bool scroll_pending = false;
};

// The fit rule: a line end first when an item does not fit in what is left
// of the line (never at column 1; a column already past the width breaks
// before any item, even an empty one).
bool breaks_before(int col, int length, int width) {
  return col != 1 && col - 1 + length > width;
}

// The stream's line end, wherever it is put.
constexpr std::uint8_t kCrLf[] = {13, 10};
[[gnu::always_inline]] inline std::uint8_t* put_crlf(std::uint8_t* to) {
  to[0] = kCrLf[0];
  to[1] = kCrLf[1];
  return to + sizeof kCrLf;
}

}  // namespace

// Console mode: every byte drawn into the grid at the cursor, the display
// brought up to date at the moments it may be seen.
class Screen::ConsoleHalf final : public Screen::Half {
 public:
  ConsoleHalf(const Start& start, Display& display)
      : display_(display),
        width_(start.width),
        height_(start.height),
        row_(start.row),
        col_(start.col),
        scroll_pending_(start.scroll_pending),
        grid_(start.width, start.height) {}

  void print(Text item, bool line_end_after) override {
    settle();
    print_console(item, line_end_after);
  }
  void print_plain(Text item, bool line_end_after) override;
  void print_pair(Text a, Text b) override;
  void print_counts(int row, int col, CountForm& form, float from, std::uint32_t lines) override;
  void line_end() override;
  void place(int row, int col) override {
    if (!drawn_) ensure_drawn();
    row_ = row;
    col_ = col;
  }
  int cursor_row() const override {
    if (col_ == width_ + 1) return row_ >= height_ - 1 ? height_ - 1 : row_ + 1;
    return row_;
  }
  // The teletype path has already moved the cursor as the terminal moves it.
  void note_line_end() override {}
  void console_out(Text bytes, bool paced) override;
  void sync() override {
    settle();
    if (drawn_) display_.sync(grid_, row_, shown_col());
  }
  void hand_over() override {}
  void shut() override {}
  void pace() override {
    settle();
    if (drawn_) display_.pace(grid_);
  }
  void before_wait() override {
    settle();
    if (drawn_) display_.before_wait(grid_, row_, shown_col());
  }
  void finish() override {
    settle();
    display_.finish(grid_, row_, shown_col());
  }
  const Grid& grid() override {
    settle();
    return grid_;
  }
  int row() const override { return row_; }
  int col() const override { return col_; }
  int stream_col() const override { return 1; }

 private:
  // The cursor's column as shown: one past the last column shows on it.
  int shown_col() const { return col_ < width_ ? col_ : width_; }
  // The kept pair goes into the grid, and the display is told of it.
  void put_latest();
  // Before anything may show or move cells: the kept pair, if any, into the grid.
  void settle() {
    if (latest_.length > 0) put_latest();
  }
  void print_console(Text item, bool line_end_after);
  void console_plain(const std::uint8_t* bytes, int length);
  // The first drawing: a scroll the start asked for, then the display begins.
  void ensure_drawn();
  // Bytes into the grid one by one, each control byte doing what a terminal does.
  void console_bytes(const std::uint8_t* bytes, std::size_t count);
  // One character at the cursor, after a line end when the row is full.
  void glyph(std::uint8_t byte);
  // The text window (every row but the last) up by one row.
  void scroll_window();
  // The cursor a row down as a terminal moves it: at the bottom the whole display scrolls.
  void teletype_line_feed();

  Display& display_;
  const int width_;
  const int height_;
  int row_;
  int col_;
  const std::uint8_t attr_ = 7;
  bool scroll_pending_;
  bool drawn_ = false;
  Grid grid_;
  // The last progress pair not yet in the grid: its row and column and its
  // bytes; none while the length is 0. Nobody sees the counts between two
  // paints, so only the latest is put into the grid, before anything else
  // looks at it or draws.
  struct Latest {
    int row = 0;
    int col = 0;
    int length = 0;
    std::uint8_t bytes[64];
  } latest_;
};

// Stream mode: every printed byte to standard output, gathered in the sink;
// the cursor keeps its row for the row query and nothing else.
class Screen::StreamHalf final : public Screen::Half {
 public:
  StreamHalf(const Start& start, GatheringSink& sink)
      : sink_(sink), width_(start.width), height_(start.height), row_(start.row), col_(start.col) {}

  void print(Text item, bool line_end_after) override;
  void print_plain(Text item, bool line_end_after) override {
    if (line_end_after || item.empty()) {
      print(item, line_end_after);
      return;
    }
    stream_plain(reinterpret_cast<const std::uint8_t*>(item.data()), item.size());
  }
  void print_pair(Text a, Text b) override;
  void print_counts(int row, int col, CountForm& form, float from, std::uint32_t lines) override;
  void line_end() override {
    sink_.write(kCrLf, sizeof kCrLf);
    stream_col_ = 1;
  }
  // The stream's column stays: placing the cursor writes nothing.
  void place(int row, int /*col*/) override { row_ = row; }
  int cursor_row() const override { return row_; }
  void note_line_end() override {
    row_ = row_ >= height_ - 1 ? height_ - 1 : row_ + 1;
    stream_col_ = 1;
  }
  void console_out(Text bytes, bool /*paced*/) override {
    // Gathered with the printed bytes, in order: handed over by themselves they
    // cost a system call for every statement written to the console device.
    if (!bytes.empty())
      sink_.write(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }
  // Every moment that may wait hands the gathered bytes over.
  void sync() override { sink_.flush(); }
  void hand_over() override { sink_.flush(); }
  void shut() override { sink_.shut(); }
  void pace() override { sink_.pace(); }
  void before_wait() override { sink_.flush(); }
  void finish() override { sink_.flush(); }
  const Grid& grid() override { return grid_; }
  int row() const override { return row_; }
  int col() const override { return col_; }
  int stream_col() const override { return stream_col_; }

 private:
  // Bytes that need no care, after a line end when the fit rule asks for one.
  void stream_plain(const std::uint8_t* bytes, std::size_t count);
  // An item whose bytes need care: NUL dropped, CR and LF as CR LF, the column kept.
  void stream_item(Text item, bool break_first, bool line_end_after);

  GatheringSink& sink_;
  const int width_;
  const int height_;
  int row_;
  const int col_;  // the start column: printing to the stream never moves it
  int stream_col_ = 1;
  const Grid grid_{1, 1};  // nothing is drawn
};

Screen::Screen(const ScreenSetup& setup, Errors& errors, Display* display, GatheringSink* sink)
    : errors_(errors),
      console_(setup.console),
      last_row_(std::min(Start(setup).height, 255)),
      last_col_(std::min(Start(setup).width, 255)),
      half_(setup.console
                ? std::unique_ptr<Half>(std::make_unique<ConsoleHalf>(Start(setup), *display))
                : std::make_unique<StreamHalf>(Start(setup), *sink)) {}

Screen::~Screen() = default;

void Screen::refuse_place() {
  errors_.raise(kIllegalFunctionCall);
}

// The console half.

void Screen::ConsoleHalf::ensure_drawn() {
  if (drawn_) return;
  drawn_ = true;
  if (scroll_pending_) {
    scroll_pending_ = false;
    scroll_window();
  }
  display_.begin();
}

void Screen::ConsoleHalf::scroll_window() {
  if (height_ < 2) return;
  display_.scroll(grid_, height_ - 1);
  grid_.scroll_up(1, height_ - 1, attr_);
}

void Screen::ConsoleHalf::put_latest() {
  grid_.put_run(latest_.row, latest_.col, latest_.bytes, latest_.length, attr_);
  latest_.length = 0;
  display_.changed(grid_);
}

void Screen::ConsoleHalf::print_plain(Text item, bool line_end_after) {
  settle();
  if (line_end_after || item.empty()) {
    print_console(item, line_end_after);
    return;
  }
  const int length = static_cast<int>(item.size());
  if (breaks_before(col_, length, width_)) line_end();
  console_plain(reinterpret_cast<const std::uint8_t*>(item.data()), length);
  display_.changed(grid_);
}

void Screen::ConsoleHalf::print_pair(Text a, Text b) {
  const auto total = static_cast<int>(a.size() + b.size());
  // The progress line: the pair is kept aside when it fits in the row.
  if (drawn_ && col_ - 1 + total <= width_ && a.size() + b.size() <= sizeof latest_.bytes) {
    if (latest_.length > 0 &&
        (latest_.row != row_ || latest_.col != col_ || latest_.length > total))
      put_latest();
    copy_bytes(latest_.bytes, reinterpret_cast<const std::uint8_t*>(a.data()), a.size());
    copy_bytes(latest_.bytes + a.size(), reinterpret_cast<const std::uint8_t*>(b.data()), b.size());
    latest_.row = row_;
    latest_.col = col_;
    latest_.length = total;
    col_ += total;
    return;
  }
  print_plain(a, false);
  print_plain(b, false);
}

void Screen::ConsoleHalf::print_counts(int row, int col, CountForm& form, float from,
                                       std::uint32_t lines) {
  // Below ten million a count's form never gets shorter, and at most nine
  // bytes long the pair fits in the row: the last pair covers every cell the
  // others wrote, so it is the only one formed.
  constexpr std::size_t kLongestPlain = 9;
  if (lines > 1 && from >= 0.0f && static_cast<double>(from) + lines < 10000000.0 &&
      from == static_cast<float>(static_cast<std::int32_t>(from)) &&
      col - 1 + static_cast<int>(form.prefix().text().size() + kLongestPlain) <= width_) {
    from += static_cast<float>(lines - 1);  // exact below 2^24
    lines = 1;
  }
  for (; lines > 0; --lines) {
    from += 1.0f;
    place(row, col);
    print_pair(form.prefix().text(), form.of(from).text());
  }
}

void Screen::ConsoleHalf::print_console(Text item, bool line_end_after) {
  const int length = static_cast<int>(item.size());
  if (breaks_before(col_, length, width_)) line_end();
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(item.data());
  if (length > 0) {
    if (find_below(bytes, item.size(), 32) == item.size())
      console_plain(bytes, length);
    else
      console_bytes(bytes, item.size());
    display_.changed(grid_);
  }
  if (line_end_after) line_end();
}

// Bytes without a control byte: one run of cells when they fit in the row.
void Screen::ConsoleHalf::console_plain(const std::uint8_t* bytes, int length) {
  if (col_ + length - 1 > width_) {
    console_bytes(bytes, static_cast<std::size_t>(length));
    return;
  }
  if (!drawn_) ensure_drawn();
  grid_.put_run(row_, col_, bytes, length, attr_);
  col_ += length;
}

void Screen::ConsoleHalf::glyph(std::uint8_t byte) {
  if (col_ == width_ + 1) line_end();
  ensure_drawn();
  grid_.put(row_, col_, byte, attr_);
  ++col_;
}

void Screen::ConsoleHalf::console_bytes(const std::uint8_t* bytes, std::size_t count) {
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
        display_.bell();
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

void Screen::ConsoleHalf::line_end() {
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

void Screen::ConsoleHalf::teletype_line_feed() {
  if (row_ < height_) {
    ++row_;
    return;
  }
  // At the bottom the whole display scrolls, as a terminal scrolls its output.
  display_.scroll(grid_, height_);
  grid_.scroll_up(1, height_, attr_);
}

void Screen::ConsoleHalf::console_out(Text bytes, bool paced) {
  settle();
  ensure_drawn();
  for (char ch : bytes) {
    const auto b = static_cast<std::uint8_t>(ch);
    switch (b) {
      case 7:
        display_.bell();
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
    display_.console_wrote(grid_, row_, shown_col());
  else
    display_.sync(grid_, row_, shown_col());
}

// The stream half.

void Screen::StreamHalf::print(Text item, bool line_end_after) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(item.data());
  // The usual item goes out as it is: every byte that needs care is below 14.
  if (!line_end_after && find_below(bytes, item.size(), 14) == item.size()) {
    stream_plain(bytes, item.size());
    return;
  }
  stream_item(item, breaks_before(stream_col_, static_cast<int>(item.size()), width_),
              line_end_after);
}

void Screen::StreamHalf::print_pair(Text a, Text b) {
  // The progress line: items side by side in memory go into the room as one
  // copy, after the line end the first may need, when the second fits after it.
  const std::size_t total = a.size() + b.size();
  if (a.data() + a.size() == b.data()) {
    if (std::uint8_t* to = sink_.room_for(total + sizeof kCrLf)) {
      const bool break_first = breaks_before(stream_col_, static_cast<int>(a.size()), width_);
      const int col = (break_first ? 1 : stream_col_) + static_cast<int>(a.size());
      if (!breaks_before(col, static_cast<int>(b.size()), width_)) {
        if (break_first) to = put_crlf(to);
        copy_bytes(to, reinterpret_cast<const std::uint8_t*>(a.data()), total);
        stream_col_ = col + static_cast<int>(b.size());
        sink_.commit(to + total);
        return;
      }
    }
  }
  print_plain(a, false);
  print_plain(b, false);
}

void Screen::StreamHalf::print_counts(int row, int /*col*/, CountForm& form, float from,
                                      std::uint32_t lines) {
  row_ = row;  // placing moves the stream's row alone
  const Text prefix = form.prefix().text();
  const auto* prefix_bytes = reinterpret_cast<const std::uint8_t*>(prefix.data());
  const int prefix_length = static_cast<int>(prefix.size());
  // What a line may put in the room at most: two line ends and the two
  // items, the last copied as a whole block.
  constexpr std::size_t kMostPerLine = 2 * sizeof kCrLf + 2 * CountForm::kReadable;
  while (lines > 0) {
    const std::size_t room = sink_.room_left();
    const auto run = static_cast<std::uint32_t>(std::min<std::size_t>(lines, room / kMostPerLine));
    if (run == 0) {
      // A room too small for one more: the line by the way of any pair.
      from += 1.0f;
      print_pair(prefix, form.of(from).text());
      --lines;
      continue;
    }
    lines -= run;
    std::uint8_t* to = sink_.room_for(room);
    int col = stream_col_;
    // The fit rule before each item by arithmetic, not by a branch: the
    // line end is always put and counted only when it is due.
    const auto fit = [&](int length) {
      const int due = static_cast<int>(col != 1) & static_cast<int>(col - 1 + length > width_);
      put_crlf(to);
      to += due * static_cast<int>(sizeof kCrLf);
      col += due * (1 - col);
    };
    const auto put_pair = [&](Text count) {
      fit(prefix_length);
      copy_block<CountForm::kReadable>(to, prefix_bytes);
      to += prefix_length;
      col += prefix_length;
      const int count_length = static_cast<int>(count.size());
      fit(count_length);
      copy_block<CountForm::kReadable>(to, reinterpret_cast<const std::uint8_t*>(count.data()));
      to += count_length;
      col += count_length;
    };
    if (form.plain_run(from, run)) {
      form.plain_forms(run, put_pair);
      from += static_cast<float>(run);  // exact: the run stays below ten million
    } else {
      for (std::uint32_t i = 0; i < run; ++i) {
        from += 1.0f;
        put_pair(form.of(from).text());
      }
    }
    stream_col_ = col;
    sink_.commit(to);
  }
}

void Screen::StreamHalf::stream_plain(const std::uint8_t* bytes, std::size_t count) {
  const int length = static_cast<int>(count);
  if (breaks_before(stream_col_, length, width_)) line_end();
  stream_col_ += length;
  if (count > 0) sink_.write(bytes, count);
}

void Screen::StreamHalf::stream_item(Text item, bool break_first, bool line_end_after) {
  // One write per print call. Every byte that needs care is below 14: one
  // sweep tells whether any is there.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(item.data());
  const bool plain = find_below(bytes, item.size(), 14) == item.size() ||
                     std::none_of(item.begin(), item.end(), [](char ch) {
                       return kStreamSpecial[static_cast<std::uint8_t>(ch)];
                     });
  if (plain && !break_first && !line_end_after) {
    stream_col_ += static_cast<int>(item.size());
    if (!item.empty()) sink_.write(bytes, item.size());
    return;
  }
  // Each byte gives at most two (a line end), plus a break before and a line end
  // after; short items, most of them, are put together on the stack.
  std::uint8_t small[128];
  std::vector<std::uint8_t> large;
  const std::size_t most = item.size() * 2 + 4;
  if (most > sizeof small) large.resize(most);
  std::uint8_t* const start = large.empty() ? small : large.data();
  std::uint8_t* out = start;
  const auto crlf = [&] {
    out = put_crlf(out);
    stream_col_ = 1;
  };
  if (break_first) crlf();
  for (const char ch : item) {
    const auto b = static_cast<std::uint8_t>(ch);
    switch (b) {
      case 0:
        break;
      case 10:
      case 13:
        crlf();
        break;
      case 11:
      case 12:
        *out++ = b;
        stream_col_ = 1;
        break;
      case 9:
        *out++ = b;
        stream_col_ = next_tab_stop(stream_col_);
        break;
      default:
        *out++ = b;
        ++stream_col_;
    }
  }
  if (line_end_after) crlf();
  if (out != start) sink_.write(start, static_cast<std::size_t>(out - start));
}

}  // namespace rt
