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

// The stream bytes of a run of progress pairs repeat: with the digit count
// fixed the fit rule brings the column round within a few pairs, and across
// ten counts from one ending in 0 only the last digit moves. So the pairs of
// a period, a whole number of such tens long, are laid out once with their
// last digits in place, copied whole, and only the digits before the last
// are patched in, one 8-byte store a pair.
class PairPeriod {
 public:
  // Longer periods (odd widths) are left to the pair-by-pair path.
  static constexpr int kMostPairs = 400;

  // Whether the pairs laid out for this digit count and prefix hold one that
  // starts at `col` with a count whose last digit is `last_digit`; the first
  // such pair then.
  bool find(int col, int digit_count, Text prefix, int last_digit, int& first) const {
    if (pairs_ == 0 || !made_for(digit_count, prefix)) return false;
    for (int j = last_digit; j < pairs_; j += 10) {
      if (col_[j] == col) {
        first = j;
        return true;
      }
    }
    return false;
  }
  // Whether the last try to lay pairs out was for this digit count and
  // prefix, and in vain: the pair-by-pair path takes them then.
  bool failed_for(int digit_count, Text prefix) const {
    return pairs_ == 0 && made_for(digit_count, prefix);
  }
  // Lays out the pairs for counts from one ending in 0 on, from `col` on until
  // the column, after a whole number of tens, is one it was after another
  // (a first line may come before the columns go round), and as many turns
  // more as make a copy long enough to pay for its call. False when the
  // columns do not go round within kMostPairs.
  bool make(int col, int digit_count, Text prefix, int width) {
    constexpr int kLeastPairs = 100;
    pairs_ = 0;
    digit_count_ = digit_count;
    prefix_length_ = std::min(prefix.size(), sizeof prefix_);
    prefix.copy(prefix_, prefix_length_);
    const int prefix_length = static_cast<int>(prefix_length_);
    const int form_length = digit_count + 2;
    std::uint8_t* to = bytes_;
    int at = col;
    int goal = kMostPairs;  // the pairs to lay out, once the columns are known to turn
    bool turned = false;
    begin_[0] = 0;
    col_[0] = at;
    for (int j = 0; j < goal;) {
      if (breaks_before(at, prefix_length, width)) {
        to = put_crlf(to);
        at = 1;
      }
      copy_bytes(to, reinterpret_cast<const std::uint8_t*>(prefix_), prefix_length_);
      to += prefix_length;
      at += prefix_length;
      if (breaks_before(at, form_length, width)) {
        to = put_crlf(to);
        at = 1;
      }
      *to++ = ' ';
      patches_[j].at = static_cast<std::uint32_t>(to - bytes_);
      for (int k = 1; k < digit_count; ++k) *to++ = 0;  // patched in
      *to++ = static_cast<std::uint8_t>('0' + j % 10);
      *to++ = ' ';
      at += form_length;
      ++j;
      begin_[j] = static_cast<std::uint32_t>(to - bytes_);
      col_[j] = at;
      if (j % 10 != 0 || turned) continue;
      for (int i = 0; i < j; i += 10) {
        if (col_[i] == at) {
          turned = true;
          loop_ = i;
          const int turn = j - i;
          goal = j + std::max(0, (kLeastPairs - j + turn - 1) / turn) * turn;
          if (goal > kMostPairs) goal = j;
          break;
        }
      }
    }
    if (!turned) return false;
    pairs_ = goal;
    std::memset(to, 0, sizeof(std::uint64_t));  // what the last pair's store reads past the end
    for (int j = 0; j < pairs_; ++j)
      std::memcpy(&patches_[j].word, bytes_ + patches_[j].at, sizeof patches_[j].word);
    return true;
  }
  int pairs() const { return pairs_; }
  // Where the pairs go on after the last: their columns come round there.
  int loop() const { return loop_; }
  // The column before pair `j` (after the last, pair loop()'s again).
  int col(int j) const { return col_[j]; }
  // Pairs [first, first + count) of the period at `to`, for counts whose last
  // digits are those of the pairs (within the period): the digits before the
  // last are `upper` (as CountForm::step_digits holds them, `upper_count` of
  // them), counted on at every ten; a carry into a new first digit is the
  // caller's to count. Returns the end of the bytes put; up to 8 bytes past it
  // are written over.
  std::uint8_t* put(std::uint8_t* to, int first, int count, std::uint64_t& upper,
                    int upper_count) const {
    const std::uint32_t base = begin_[first];
    const int end = first + count;
    std::memcpy(to, bytes_ + base, begin_[end] - base);
    // The place of the period's start, as a number: it may lie before the room.
    const std::uintptr_t from_base = reinterpret_cast<std::uintptr_t>(to) - base;
    const int shift = 8 * upper_count;
    const std::uint64_t zeros = 0x3030303030303030u & ((std::uint64_t{1} << shift) - 1);
    // In order: each store's tail is the template's, put right by the next.
    const auto put_ten = [&](int from, int to_pair) {
      // The digits in the order they are printed, the first in the lowest byte.
      const std::uint64_t patch = __builtin_bswap64(upper | zeros) >> (64 - shift);
      for (int j = from; j < to_pair; ++j) {
        const std::uint64_t word = patches_[j].word | patch;
        std::memcpy(reinterpret_cast<std::uint8_t*>(from_base + patches_[j].at), &word,
                    sizeof word);
      }
    };
    int j = first;
    if (j % 10 != 0) {
      // A ten begun before.
      const int ten_end = std::min(j + 10 - j % 10, end);
      put_ten(j, ten_end);
      if (ten_end % 10 == 0) upper = CountForm::step_digits(upper);
      j = ten_end;
    }
    for (; end - j >= 10; j += 10) {
      put_ten(j, j + 10);
      upper = CountForm::step_digits(upper);
    }
    if (j < end) put_ten(j, end);  // one that ends early
    return to + (begin_[end] - base);
  }

 private:
  bool made_for(int digit_count, Text prefix) const {
    return digit_count == digit_count_ && prefix == Text(prefix_, prefix_length_);
  }

  int pairs_ = 0;  // none laid out
  int loop_ = 0;
  int digit_count_ = 0;
  char prefix_[32] = {};
  std::size_t prefix_length_ = 0;
  std::uint32_t begin_[kMostPairs + 1] = {};  // where each pair's bytes begin; then their end
  int col_[kMostPairs + 1] = {};              // the column before it
  // The 8 bytes from where a pair's digits begin, those to patch zero.
  struct Patch {
    std::uint64_t word;
    std::uint32_t at;
  } patches_[kMostPairs] = {};
  // Each pair at most two line ends, the prefix and the form.
  std::uint8_t bytes_[kMostPairs * (2 * sizeof kCrLf + 32 + 9) + sizeof(std::uint64_t)] = {};
};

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
  // The progress pairs of the next `lines` plain counts of `form` (plain_run
  // said so) by the period, at `to` from column `col`, all three moved on; how
  // many were put (none when no period fits).
  std::uint32_t counts_by_period(std::uint8_t*& to, int& col, CountForm& form, std::uint32_t lines);

  GatheringSink& sink_;
  const int width_;
  const int height_;
  int row_;
  const int col_;  // the start column: printing to the stream never moves it
  int stream_col_ = 1;
  const Grid grid_{1, 1};  // nothing is drawn
  PairPeriod period_;      // the last one laid out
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
  // items; the last line's count is copied as a whole block, past the end.
  const std::size_t most_per_line = 2 * sizeof kCrLf + prefix.size() + CountForm::kLongest;
  const std::size_t most_last = 2 * sizeof kCrLf + prefix.size() + CountForm::kReadable;
  while (lines > 0) {
    const std::size_t room = sink_.room_left();
    const auto run = static_cast<std::uint32_t>(
        room < most_last ? 0
                         : std::min<std::size_t>(lines, (room - most_last) / most_per_line + 1));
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
      // By the period where one fits, else one pair at a time up to a count
      // ending in 9, from where one may be laid out.
      for (std::uint32_t left = run; left > 0;) {
        // A few are not worth looking for a period.
        left -= left < 10 ? 0 : counts_by_period(to, col, form, left);
        const std::uint32_t single = std::min(left, 10 - (form.last_whole() + 1) % 10);
        form.plain_forms(single, put_pair);
        left -= single;
      }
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

std::uint32_t Screen::StreamHalf::counts_by_period(std::uint8_t*& to, int& col, CountForm& form,
                                                   std::uint32_t lines) {
  // Laying a period out costs about what a few tens of pairs cost one by one.
  constexpr std::uint32_t kFewest = 20;
  const Text prefix = form.prefix().text();
  std::uint32_t count = form.last_whole() + 1;  // the next count to put
  if (count < 10) return 0;
  std::uint64_t upper = form.last_digits();  // its digits before the last
  int upper_count = form.last_digit_count();
  CountForm::step_plain(upper, upper_count);
  upper >>= 8;
  --upper_count;
  std::uint32_t done = 0;
  while (done < lines) {
    const int digit_count = upper_count + 1;
    int first = 0;
    if (!period_.find(col, digit_count, prefix, static_cast<int>(count % 10), first)) {
      // Laid out from a count ending in 0, and not again where it failed.
      if (count % 10 != 0 || lines - done < kFewest || period_.failed_for(digit_count, prefix) ||
          !period_.make(col, digit_count, prefix, width_))
        break;
    }
    // The counts up to the next digit count, a period at a time.
    std::uint32_t limit = 10;
    for (int i = 0; i < upper_count; ++i) limit *= 10;
    std::uint32_t left = std::min(lines - done, limit - count);
    done += left;
    count += left;
    while (left > 0) {
      const int pairs = static_cast<int>(std::min<std::uint32_t>(left, period_.pairs() - first));
      to = period_.put(to, first, pairs, upper, upper_count);
      first += pairs;
      col = period_.col(first);
      if (first == period_.pairs()) first = period_.loop();
      left -= static_cast<std::uint32_t>(pairs);
    }
    if (count == limit) ++upper_count;  // the carry made a new first digit
  }
  if (done == 0) return 0;
  // The last count's digits: those of the next, less one.
  std::uint64_t last = upper << 8 | (count - 1) % 10;
  int last_count = upper_count + 1;
  if (count % 10 == 0) last_count = CountForm::unpack(count - 1, last);
  form.skip_plain(done, last, last_count);
  return done;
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
