// Shared by the grid tests: a fresh model on the heap and a cell's glyph.
#ifndef TWINFOLD_SCREEN_SCREEN_GRID_TEST_UTIL_H_
#define TWINFOLD_SCREEN_SCREEN_GRID_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "screen/screen_grid.h"

namespace screen_grid_test {

inline std::string glyph(const Cell& c) {
  return std::string(c.glyph, c.len);
}

// A model on the heap: the grid is too large for a test's stack.
class ModelTest : public ::testing::Test {
 protected:
  void SetUp() override { reset(25, 80); }
  void reset(int rows, int cols) {
    model_reset(m, rows, cols);
    model_cls(m);
  }
  const Cell& at(int row, int col) const { return m.cells[row - 1][col - 1]; }

  std::unique_ptr<ScreenModel> owner = std::make_unique<ScreenModel>();
  ScreenModel& m = *owner;
};

}  // namespace screen_grid_test

#endif  // TWINFOLD_SCREEN_SCREEN_GRID_TEST_UTIL_H_
