#include "rt/grid.h"

#include <algorithm>

namespace rt {

Grid::Grid(int width, int height)
    : width_(width), height_(height), cells_(static_cast<std::size_t>(width) * height) {}

void Grid::put(int row, int col, std::uint8_t ch, std::uint8_t attr) {
  cells_[index(row, col)] = Cell{ch, attr, true};
}

void Grid::put_run(int row, int col, const std::uint8_t* bytes, int count, std::uint8_t attr) {
  Cell* cell = &cells_[index(row, col)];
  for (int i = 0; i < count; ++i) cell[i] = Cell{bytes[i], attr, true};
}

void Grid::scroll_up(int top, int bottom, std::uint8_t attr) {
  auto row_begin = [&](int row) { return cells_.begin() + index(row, 1); };
  std::move(row_begin(top + 1), row_begin(bottom) + width_, row_begin(top));
  std::fill(row_begin(bottom), row_begin(bottom) + width_, Cell{' ', attr, true});
}

void Grid::clear_rows(int top, int bottom, std::uint8_t attr) {
  std::fill(row_begin_index(top), row_begin_index(bottom + 1), Cell{' ', attr, true});
}

}  // namespace rt
