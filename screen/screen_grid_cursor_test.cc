// The cursor as text moves it, the scrolls, cls, locate, clearing and resizing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "screen/screen_grid.h"
#include "screen/screen_grid_test_util.h"

namespace {

using screen_grid_test::glyph;
using screen_grid_test::ModelTest;

// One row of the cursor table: text is printed from row, col on a grid of 25 rows and cols
// columns, and want_row, want_col is where the cursor must stand afterwards.
struct CursorCase {
  const char* name;
  int cols;
  int row, col;  // where printing starts
  std::string text;
  int want_row, want_col;
};

TEST_F(ModelTest, CursorAfterPrinting) {
  // The wrap happens with the character that fills the last column, not with the next one. In the
  // last case 80 letters from 6,1 already leave the cursor at 7,1, so the carriage return changes
  // nothing and the line feed goes on to row 8.
  const std::vector<CursorCase> cases = {
      {"79 characters stay on the row", 80, 1, 1, std::string(79, 'x'), 1, 80},
      {"80 characters wrap at once", 80, 1, 1, std::string(80, 'x'), 2, 1},
      {"40 characters wrap on 40 columns", 40, 3, 1, std::string(40, 'x'), 4, 1},
      {"carriage return and line feed", 80, 2, 1, "text\r\n", 3, 1},
      {"line feed alone keeps the column", 80, 3, 5, "\n", 4, 5},
      {"carriage return alone keeps the row", 80, 3, 5, "ab\r", 3, 1},
      {"backspace in column 1 stays", 80, 4, 1, "\b", 4, 1},
      {"backspace moves left", 80, 4, 10, "ab\b", 4, 11},
      {"bell keeps the position", 80, 4, 10, "\a", 4, 10},
      {"tab is one cell, not expanded", 80, 1, 1, "\t", 1, 2},
      {"a wrap then a line end skips a row", 80, 6, 1, std::string(80, 'p') + "\r\n", 8, 1},
  };
  for (const CursorCase& c : cases) {
    reset(25, c.cols);
    model_locate(m, c.row, c.col);
    model_print(m, c.text);
    EXPECT_EQ(m.row, c.want_row) << c.name;
    EXPECT_EQ(m.col, c.want_col) << c.name;
  }
}

TEST_F(ModelTest, BackspaceErasesNothingAndBellIsRecorded) {
  // The count is 4 because each control counts as one cell, like each letter. The backspace only
  // moves the cursor from column 3 to 2, so the b stays in its cell.
  EXPECT_EQ(model_print(m, "ab\b\a"), 4);
  EXPECT_EQ(model_row_text(m, 1), "ab");
  EXPECT_EQ(m.col, 2);
  EXPECT_TRUE(m.bell);
}

TEST_F(ModelTest, LineFeedOnLastRowScrolls) {
  model_print(m, "top");
  model_locate(m, 2, 1);
  model_print(m, "second");
  model_locate(m, 25, 4);
  // The six letters end at column 10 and the line feed keeps that column. It takes the row to 26,
  // so settle_cursor scrolls once and puts the cursor back on row 25.
  model_print(m, "bottom\n");
  EXPECT_EQ(model_row_text(m, 1), "second");
  EXPECT_EQ(model_row_text(m, 24), "   bottom");
  EXPECT_EQ(model_row_text(m, 25), "");
  EXPECT_EQ(m.row, 25);
  EXPECT_EQ(m.col, 10);
  EXPECT_EQ(m.scrolls, 1);
  // The row scrolled in holds real blanks in the current attribute, not unknown cells.
  for (int c = 1; c <= 80; ++c) {
    EXPECT_EQ(glyph(at(25, c)), " ");
    EXPECT_EQ(at(25, c).attr, kTextAttribute);
  }
}

TEST_F(ModelTest, LastCellOfLastRowScrollsAtOnce) {
  model_locate(m, 25, 80);
  // The letter is looked for in row 24 because the wrap and the scroll both happen within this one
  // print.
  model_print(m, "z");
  EXPECT_EQ(m.scrolls, 1);
  EXPECT_EQ(glyph(at(24, 80)), "z");
  EXPECT_EQ(model_row_text(m, 25), "");
  EXPECT_EQ(m.row, 25);
  EXPECT_EQ(m.col, 1);
}

TEST_F(ModelTest, RowsClsNeverTouchedStayUnknownAndScrollToo) {
  // A bare model_reset leaves every cell unknown (len 0), so after cls only rows 26 to 50 still
  // are.
  model_reset(m, 50, 80);
  model_locate(m, 30, 1);
  model_cls(m);
  EXPECT_EQ(at(25, 1).len, 1);
  EXPECT_EQ(at(26, 1).len, 0);
  model_locate(m, 50, 1);
  model_print(m, "\n");
  EXPECT_EQ(at(24, 1).len, 1);
  EXPECT_EQ(at(25, 1).len, 0) << "the unknown row 26 moved up";
  EXPECT_EQ(glyph(at(50, 1)), " ");
}

TEST_F(ModelTest, ClsClearsFirst25RowsKeepingAttributes) {
  const std::vector<std::pair<int, int>> sizes = {{25, 80}, {25, 40}, {43, 80}, {50, 80}, {10, 80}};
  for (const auto& [rows, cols] : sizes) {
    reset(rows, cols);
    for (int r = 1; r <= rows; ++r) {
      for (int c = 1; c <= cols; ++c) {
        // Writing the cells directly leaves ink untouched, so this also checks that cls does not
        // rely on ink. The attribute differs between neighbours and wraps at 256: row 26, column
        // 80 gives 262, stored as 6.
        m.cells[r - 1][c - 1] =
            Cell{{'#'}, 1, static_cast<unsigned char>(r * 7 + c), CellPart::kWhole};
      }
    }
    model_locate(m, 9, 9);
    model_cls(m);
    const int cleared = std::min(25, rows);
    for (int r = 1; r <= rows; ++r) {
      for (int c = 1; c <= cols; ++c) {
        ASSERT_EQ(glyph(at(r, c)), r <= cleared ? " " : "#") << rows << "x" << cols << " " << r;
        ASSERT_EQ(at(r, c).attr, static_cast<unsigned char>(r * 7 + c));
      }
    }
    EXPECT_EQ(m.row, 1);
    EXPECT_EQ(m.col, 1);
  }
}

TEST_F(ModelTest, LocateAndClamping) {
  const struct {
    int row, col, want_row, want_col;
  } cases[] = {{1, 1, 1, 1}, {24, 10, 24, 10},  {25, 80, 25, 80},
               {0, 0, 1, 1}, {99, 200, 25, 80}, {-5, 81, 1, 80}};
  for (const auto& c : cases) {
    model_locate(m, c.row, c.col);
    EXPECT_EQ(m.row, c.want_row) << c.row << "," << c.col;
    EXPECT_EQ(m.col, c.want_col) << c.row << "," << c.col;
  }
  // The position clamps to 25,80, where the x fills the last cell and scrolls, so it is found one
  // row up.
  model_locate(m, 500, 500);
  model_print(m, "x");  // stays within the grid
  EXPECT_EQ(glyph(at(24, 80)), "x");
}

TEST_F(ModelTest, ClearToBlanksFromTheCursorToTheEndOfARow) {
  // Row r gets the letter r places after a, so row 8 is all i. The loop stops at 24 because a full
  // row 25 would scroll the others up.
  for (int r = 1; r <= 24; ++r) {
    model_locate(m, r, 1);
    model_print(m, std::string(80, static_cast<char>('a' + r)));
  }
  model_locate(m, 8, 5);
  model_clear_to(m, 14);
  EXPECT_EQ(m.row, 8);
  EXPECT_EQ(m.col, 5);
  EXPECT_EQ(model_row_text(m, 7), std::string(80, 'h'));
  EXPECT_EQ(model_row_text(m, 8), "iiii");
  for (int r = 9; r <= 14; ++r) EXPECT_EQ(model_row_text(m, r), "") << r;
  EXPECT_EQ(model_row_text(m, 15), std::string(80, 'p'));

  // A wide character cut by the cursor goes whole; below the last row nothing happens.
  model_locate(m, 20, 1);
  model_print(m, "ab\xe4\xb8\xad");
  // The wide character takes columns 3 and 4, so the cursor stands on its right half.
  model_locate(m, 20, 4);
  model_clear_to(m, 20);
  EXPECT_EQ(model_row_text(m, 20), "ab");
  EXPECT_EQ(at(20, 3).part, CellPart::kWhole);
  model_locate(m, 22, 1);
  model_clear_to(m, 21);
  EXPECT_EQ(model_row_text(m, 22), std::string(80, 'w'));
}

TEST_F(ModelTest, ResizeKeepsWhatBothSizesShare) {
  model_locate(m, 1, 1);
  model_print(m, std::string(78, 'a') + "\xe4\xb8\xad");  // a wide character in columns 79 and 80
  model_locate(m, 25, 1);
  model_print(m, "bottom");
  // Row 24 lies outside the 20 rows to come and column 70 inside the 79 columns, so only the row
  // is clamped.
  model_locate(m, 24, 70);

  model_resize(m, 20, 79);
  EXPECT_EQ(m.rows, 20);
  EXPECT_EQ(m.cols, 79);
  EXPECT_EQ(model_row_text(m, 1), std::string(78, 'a')) << "the cut wide character is a blank";
  EXPECT_EQ(at(1, 79).part, CellPart::kWhole);
  EXPECT_EQ(m.row, 20);
  EXPECT_EQ(m.col, 70);

  // Growing fills columns 80 to 100 and rows 21 to 30 afresh, so the right half left in memory at
  // column 80 cannot reappear.
  model_resize(m, 30, 100);
  EXPECT_EQ(model_row_text(m, 1), std::string(78, 'a'));
  EXPECT_EQ(at(1, 90).len, 0) << "new cells are unknown";
  EXPECT_EQ(at(25, 1).len, 0) << "rows cut off do not come back";
  model_locate(m, 1, 1);
  model_print_padded(m, "x", 79);
  EXPECT_EQ(model_row_text(m, 1), "x") << "a wipe still reaches every column written";
}

}  // namespace
