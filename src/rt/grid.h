// The display as a grid of character cells. Rows and columns count from 1.
#pragma once

#include <cstdint>
#include <vector>

namespace rt {

struct Cell {
  bool operator==(const Cell&) const = default;
  std::uint8_t ch = ' ';
  std::uint8_t attr = 7;
  // Known cells hold what the program drew; the others still show whatever the
  // terminal had before the program started, so they are never painted over.
  bool known = false;
};

class Grid {
 public:
  Grid(int width, int height);

  int width() const { return width_; }
  int height() const { return height_; }

  const Cell& at(int row, int col) const { return cells_[index(row, col)]; }
  void put(int row, int col, std::uint8_t ch, std::uint8_t attr);
  void put_run(int row, int col, const std::uint8_t* bytes, int count, std::uint8_t attr);

  // Rows top+1..bottom move up by one; `bottom` becomes blank with `attr`.
  void scroll_up(int top, int bottom, std::uint8_t attr);
  void clear_rows(int top, int bottom, std::uint8_t attr);

 private:
  int index(int row, int col) const { return (row - 1) * width_ + (col - 1); }
  std::vector<Cell>::iterator row_begin_index(int row) {
    return cells_.begin() + (row - 1) * width_;
  }

  int width_;
  int height_;
  std::vector<Cell> cells_;
};

}  // namespace rt
