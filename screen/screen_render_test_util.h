// Shared by the render tests: a model, what the terminal shows and a frame,
// drawn into a MiniTerm and compared with the model.
#ifndef TWINFOLD_SCREEN_SCREEN_RENDER_TEST_UTIL_H_
#define TWINFOLD_SCREEN_SCREEN_RENDER_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "screen/mini_term_test_util.h"
#include "screen/screen_grid.h"
#include "screen/screen_render.h"

namespace screen_render_test {

class RenderTest : public ::testing::Test {
 protected:
  void start(int rows, int cols, int term_rows) {
    model_reset(m, rows, cols);
    shown_reset(s, term_rows);
    term = std::make_unique<MiniTerm>(term_rows, cols);
    // What the terminal showed before: row r holds letters that name it.
    for (int r = 0; r < term_rows; ++r) {
      for (auto& cell : term->cells[r]) cell = std::string(1, static_cast<char>('a' + r % 26));
    }
  }

  std::string frame() {
    render_frame(m, s, *f);
    EXPECT_FALSE(f->overflow);
    return std::string(f->bytes, f->len);
  }

  // Draws a frame and checks that the terminal now shows every known cell
  // and the cursor; unknown cells still show what was there, moved up by the
  // scrolls so far.
  void draw_and_compare(int scrolled) {
    term->feed(frame());
    ASSERT_FALSE(HasFatalFailure());
    for (int r = 1; r <= m.rows; ++r) {
      for (int c = 1; c <= m.cols; ++c) {
        const Cell& cell = m.cells[r - 1][c - 1];
        const std::string want =
            cell.part == CellPart::kWideRight ? kRight
            : cell.len > 0                    ? std::string(cell.glyph, cell.len)
                           : std::string(1, static_cast<char>('a' + (r - 1 + scrolled) % 26));
        ASSERT_EQ(term->cells[r - 1][c - 1], want) << "row " << r << " col " << c;
      }
    }
    EXPECT_EQ(term->row, m.row);
    EXPECT_EQ(term->col, m.col);
    EXPECT_FALSE(term->wrap_pending);
  }

  // After a whole frame: every known cell drawn, every other cell blank.
  void compare_whole() {
    for (int r = 1; r <= m.rows; ++r) {
      for (int c = 1; c <= m.cols; ++c) {
        const Cell& cell = m.cells[r - 1][c - 1];
        const std::string want = cell.part == CellPart::kWideRight ? kRight
                                 : cell.len > 0 ? std::string(cell.glyph, cell.len)
                                                : " ";
        ASSERT_EQ(term->cells[r - 1][c - 1], want) << "row " << r << " col " << c;
      }
    }
    EXPECT_EQ(term->row, m.row);
    EXPECT_EQ(term->col, m.col);
  }

  std::string bytes() const { return std::string(f->bytes, f->len); }

  std::unique_ptr<ScreenModel> mo = std::make_unique<ScreenModel>();
  std::unique_ptr<ShownGrid> so = std::make_unique<ShownGrid>();
  std::unique_ptr<Frame> f = std::make_unique<Frame>();
  ScreenModel& m = *mo;
  ShownGrid& s = *so;
  std::unique_ptr<MiniTerm> term;
};

}  // namespace screen_render_test

#endif  // TWINFOLD_SCREEN_SCREEN_RENDER_TEST_UTIL_H_
