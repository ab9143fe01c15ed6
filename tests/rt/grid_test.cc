#include "rt/grid.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace rt {
namespace {

// A run gives the cells that putting its bytes one by one gives, at every
// length and start, and touches no other cell.
TEST(Grid, RunPutsWhatBytesOneByOnePut) {
  constexpr int kWidth = 48;
  for (int count = 0; count <= 40; ++count) {
    for (int col = 1; col + count - 1 <= kWidth; col += 3) {
      std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count));
      for (int i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(200 + i * 7);
      Grid run(kWidth, 3);
      Grid one_by_one(kWidth, 3);
      run.put_run(2, col, bytes.data(), count, 0x1F);
      for (int i = 0; i < count; ++i) one_by_one.put(2, col + i, bytes[i], 0x1F);
      for (int row = 1; row <= 3; ++row)
        for (int c = 1; c <= kWidth; ++c)
          ASSERT_EQ(run.at(row, c), one_by_one.at(row, c))
              << "count " << count << ", start " << col << ", cell " << row << "," << c;
    }
  }
}

}  // namespace
}  // namespace rt
