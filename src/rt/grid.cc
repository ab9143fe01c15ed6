/*
 * Changes cells as whole packed words: those put or filled become known, while a new grid's cells
 * start unknown.
 */
#include "rt/grid.h"

#include <algorithm>

namespace rt {

Grid::Grid(int width, int height)
    : width_(width),
      height_(height),
      cells_(static_cast<std::size_t>(width) * height, ' ' | 7u << 8) {}

void Grid::put(int row, int col, std::uint8_t ch, std::uint8_t attr) {
  cells_[index(row, col)] = pack(ch, attr);
}

void Grid::fill(std::size_t from, std::size_t to, std::uint8_t ch, std::uint8_t attr) {
  std::fill(cells_.begin() + from, cells_.begin() + to, pack(ch, attr));
}

void Grid::scroll_up(int top, int bottom, std::uint8_t attr) {
  // One past the end of row `bottom`: 80 columns and bottom 25 give 2000.
  const std::size_t to = index(bottom + 1, 1);
  // Copying forward suits the overlap, as rows land before their source; known marks move too.
  std::copy(cells_.begin() + index(top + 1, 1), cells_.begin() + to,
            cells_.begin() + index(top, 1));
  fill(index(bottom, 1), to, ' ', attr);
}

void Grid::clear_rows(int top, int bottom, std::uint8_t attr) {
  fill(index(top, 1), index(bottom + 1, 1), ' ', attr);
}

}  // namespace rt
