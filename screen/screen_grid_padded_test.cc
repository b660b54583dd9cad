// Text printed padded to a width: the rest of the row wiped, cells counted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen/screen_grid.h"
#include "screen/screen_grid_test_util.h"

namespace {

using screen_grid_test::glyph;
using screen_grid_test::ModelTest;

TEST_F(ModelTest, PaddedPrintingWipesTheRowAndCountsCharacters) {
  model_locate(m, 6, 1);
  model_print_padded(m, std::string(60, 'L'), 79);
  model_locate(m, 6, 1);
  EXPECT_EQ(model_print_padded(m, "short", 79), 79);
  EXPECT_EQ(model_row_text(m, 6), "short");
  EXPECT_EQ(m.col, 80);

  model_locate(m, 7, 1);
  model_print_padded(m, std::string(79, 'L'), 79);
  model_locate(m, 7, 1);
  EXPECT_EQ(model_print_padded(m, "\xc3\xa9t\xc3\xa9", 79), 79) << "three characters, five bytes";
  EXPECT_EQ(model_row_text(m, 7), "\xc3\xa9t\xc3\xa9");
  EXPECT_EQ(m.col, 80);

  model_locate(m, 8, 1);
  EXPECT_EQ(model_print_padded(m, std::string(85, 'w'), 79), 85)
      << "a longer text is written whole";
  EXPECT_EQ(m.row, 9);
  EXPECT_EQ(m.col, 6);
}

struct WipeCase {
  const char* name;
  int cols;
  std::vector<std::string> before;  // printed from row 6 on, one row each
  std::string text;                 // then printed padded to 79 from row 6
  std::vector<std::string> rows;    // rows 6 to 8 afterwards
  int row, col;                     // the cursor afterwards
};

// Whatever an earlier, longer text left beyond the new one on the row it ends
// on is wiped, up to the last column and on a row it wrapped to; the cursor
// stays after the padding.
TEST_F(ModelTest, PaddedPrintingBlanksTheRestOfTheRowItEndsOn) {
  const std::string p89 = std::string(80, 'p') + std::string(8, 'q') + "d";
  const std::vector<WipeCase> cases = {
      {"column 80 after a wrapped path",
       80,
       {p89},
       "a/s",
       {"a/s", std::string(8, 'q') + "d", ""},
       6,
       80},
      {"beyond column 80 on a wide grid",
       200,
       {std::string(150, 'w')},
       "short",
       {"short", "", ""},
       6,
       80},
      {"the row a path of 80 wraps to",
       80,
       {"", "prevb"},
       std::string(80, 'n'),
       {std::string(80, 'n'), "", ""},
       7,
       1},
      {"a wide character beyond column 80",
       200,
       {std::string(100, 'x') + "\xe4\xb8\xad" + "z"},
       "s",
       {"s", "", ""},
       6,
       80},
  };
  for (const WipeCase& c : cases) {
    reset(25, c.cols);
    for (size_t i = 0; i < c.before.size(); ++i) {
      model_locate(m, 6 + static_cast<int>(i), 1);
      model_print(m, c.before[i], TextKind::kOutside);
    }
    model_locate(m, 6, 1);
    model_print_padded(m, c.text, 79);
    EXPECT_EQ(m.row, c.row) << c.name;
    EXPECT_EQ(m.col, c.col) << c.name;
    std::vector<std::string> got;
    for (int r = 6; r <= 8; ++r) got.push_back(model_row_text(m, r));
    EXPECT_EQ(got, c.rows) << c.name;
  }
}

struct PaddedCase {
  const char* name;
  std::string text;
  int written;
  int want_row, want_col;
};

// Padding counts cells: a wide character is two, a mark none.
TEST_F(ModelTest, PaddedPrintingCountsCells) {
  std::string wide39;
  for (int i = 0; i < 39; ++i) wide39 += "\xe4\xb8\xad";
  const std::vector<PaddedCase> cases = {
      {"two wide characters", "\xe4\xb8\xad\xe6\x96\x87", 79, 6, 80},
      {"a decomposed accent", "e\xcc\x81", 79, 6, 80},
      {"78 cells of wide characters", wide39, 79, 6, 80},
      {"79 cells need no blank", "x" + wide39, 79, 6, 80},
      {"80 cells wrap", wide39 + "\xe4\xb8\xad", 80, 7, 1},
  };
  for (const PaddedCase& c : cases) {
    reset(25, 80);
    model_locate(m, 6, 1);
    model_print_padded(m, std::string(79, 'L'), 79);
    model_locate(m, 6, 1);
    EXPECT_EQ(model_print_padded(m, c.text, 79), c.written) << c.name;
    EXPECT_EQ(model_row_text(m, 6), c.text) << c.name << ": the rest of the row is wiped";
    EXPECT_EQ(m.row, c.want_row) << c.name;
    EXPECT_EQ(m.col, c.want_col) << c.name;
  }
}

}  // namespace
