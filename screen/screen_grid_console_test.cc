// Console text: line ends, attributes kept, text kept within rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen/screen_grid.h"
#include "screen/screen_grid_test_util.h"

namespace {

using screen_grid_test::glyph;
using screen_grid_test::ModelTest;

TEST_F(ModelTest, ConsoleEndsLinesWithCarriageReturnAndKeepsAttributes) {
  for (int c = 0; c < 80; ++c) m.cells[0][c].attr = 0x1E;
  model_locate(m, 1, 5);
  model_console(m, "ab\ncd");
  EXPECT_EQ(m.row, 2);
  EXPECT_EQ(m.col, 3);
  EXPECT_EQ(model_row_text(m, 1), "    ab");
  EXPECT_EQ(at(1, 5).attr, 0x1E);
  EXPECT_EQ(at(2, 1).attr, kTextAttribute);
  model_locate(m, 1, 1);
  model_print(m, "x");
  EXPECT_EQ(at(1, 1).attr, kTextAttribute) << "screen_print writes the text attribute";
}

// An error line from row 15, column 10 keeps to rows 15 to 19: 391 cells.
TEST_F(ModelTest, ConsoleWithinRowsCutsWithAMarkInTheLastCell) {
  const std::string mark(kCutMark);
  const std::string wide = "\xe4\xb8\xad";
  const std::string x391(391, 'x');
  const struct {
    const char* name;
    std::vector<std::string> pieces;
    std::string cell79, cell80;  // of row 19; a wide character's right half holds no glyph
    int want_row, want_col;
  } cases[] = {
      {"short", {"abc"}, " ", " ", 15, 13},
      {"fills the rows exactly", {x391}, "x", "x", 20, 1},
      {"one cell more", {x391 + "y"}, "x", mark, 20, 1},
      {"far more, in pieces",
       {x391, std::string(300, 'y'), std::string(5000, 'z')},
       "x",
       mark,
       20,
       1},
      {"more in a later piece", {x391, "y"}, "x", mark, 20, 1},
      {"a wide character ending in the last cell", {std::string(389, 'x') + wide}, wide, "", 20, 1},
      {"a wide character that would wrap", {std::string(390, 'x') + wide}, "x", mark, 20, 1},
      {"a combining mark after the last cell", {x391 + "\xcc\x81"}, "x", mark, 20, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset(25, 80);
    model_locate(m, 15, 10);
    for (const std::string& p : c.pieces) model_console_within(m, p, 19);
    EXPECT_EQ(glyph(at(19, 79)), c.cell79);
    EXPECT_EQ(glyph(at(19, 80)), c.cell80);
    EXPECT_EQ(m.row, c.want_row);
    EXPECT_EQ(m.col, c.want_col);
    EXPECT_EQ(model_row_text(m, 14), "");
    EXPECT_EQ(model_row_text(m, 20), "");
    EXPECT_EQ(m.scrolls, 0);
  }

  // Text that starts above row 15 still stops at row 19; a limit at the
  // bottom row is none: the text scrolls the screen as any console text.
  reset(25, 80);
  model_locate(m, 1, 1);
  model_console_within(m, std::string(4000, 'q'), 19);
  EXPECT_EQ(glyph(at(19, 80)), mark);
  EXPECT_EQ(m.scrolls, 0);
  reset(25, 80);
  model_locate(m, 15, 10);
  model_console_within(m, std::string(1000, 'q'), 25);
  EXPECT_GT(m.scrolls, 0);
  EXPECT_EQ(glyph(at(25, 80)), " ");
  // A terminal that is not UTF-8 gets the mark's ASCII stand-in.
  text_cells_ascii_only(true);
  reset(25, 80);
  model_locate(m, 15, 10);
  model_console_within(m, std::string(1000, 'q'), 19);
  text_cells_ascii_only(false);
  EXPECT_EQ(glyph(at(19, 80)), std::string(1, kAsciiStandIn));
}

}  // namespace
