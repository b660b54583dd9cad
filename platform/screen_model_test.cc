/*
 * Checks the in-memory screen model without a terminal: where the cursor ends up, what each cell
 * holds, and when rows scroll or stay unknown. The fixture gives each test a blank 25 by 80 grid;
 * tests place the cursor, print, then read the cells and the model's fields directly. The larger
 * tests run tables of cases and reset the grid before each, so that no text, bell or scroll count
 * leaks from one case into the next.
 */
#include "platform/screen_model.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// The bytes have no terminating NUL and may fill the whole array, so the length has to come from
// len. An unknown cell gives an empty string, which tells it apart from a blank.
std::string glyph(const Cell& c) {
  return std::string(c.glyph, c.len);
}

// A model on the heap: the grid is too large for a test's stack.
class ModelTest : public ::testing::Test {
 protected:
  void SetUp() override { reset(25, 80); }
  // Clearing after the reset turns unknown cells into known blanks, but only in the first 25 rows;
  // in a taller grid the rows below stay unknown.
  void reset(int rows, int cols) {
    model_reset(m, rows, cols);
    model_cls(m);
  }
  // Takes positions from 1, as the cursor counts them, while the array counts from 0.
  const Cell& at(int row, int col) const { return m.cells[row - 1][col - 1]; }

  // Must stay declared before m, which binds to the object it owns: members are initialized in
  // declaration order.
  std::unique_ptr<ScreenModel> owner = std::make_unique<ScreenModel>();
  ScreenModel& m = *owner;
};

struct CursorCase {
  const char* name;
  int cols;
  int row, col;  // where printing starts
  std::string text;
  int want_row, want_col;
};

// The last case shows why a full row matters: 80 characters from row 6 already put the cursor at
// row 7, column 1, so the line end that follows leads to row 8.
TEST_F(ModelTest, CursorAfterPrinting) {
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
  // The count covers controls as well as letters: two letters, a backspace and a bell make 4. The
  // backspace takes the column from 3 back to 2 and leaves the b in place.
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
  // The word fills columns 4 to 9, and the line feed keeps column 10 while the rows move up by
  // one.
  model_print(m, "bottom\n");
  EXPECT_EQ(model_row_text(m, 1), "second");
  EXPECT_EQ(model_row_text(m, 24), "   bottom");
  EXPECT_EQ(model_row_text(m, 25), "");
  EXPECT_EQ(m.row, 25);
  EXPECT_EQ(m.col, 10);
  EXPECT_EQ(m.scrolls, 1);
  for (int c = 1; c <= 80; ++c) {
    EXPECT_EQ(glyph(at(25, c)), " ");
    EXPECT_EQ(at(25, c).attr, kTextAttribute);
  }
}

// The wrap does not wait for another character: filling the last cell scrolls at once, so the z is
// found on row 24 and the cursor on an empty row 25.
TEST_F(ModelTest, LastCellOfLastRowScrollsAtOnce) {
  model_locate(m, 25, 80);
  model_print(m, "z");
  EXPECT_EQ(m.scrolls, 1);
  EXPECT_EQ(glyph(at(24, 80)), "z");
  EXPECT_EQ(model_row_text(m, 25), "");
  EXPECT_EQ(m.row, 25);
  EXPECT_EQ(m.col, 1);
}

TEST_F(ModelTest, RowsClsNeverTouchedStayUnknownAndScrollToo) {
  model_reset(m, 50, 80);
  model_locate(m, 30, 1);
  model_cls(m);
  EXPECT_EQ(at(25, 1).len, 1);
  EXPECT_EQ(at(26, 1).len, 0);
  model_locate(m, 50, 1);
  // The scroll moves row 25, blank and known, to 24 and the unknown row 26 to 25. The row that
  // enters at the bottom is a known blank.
  model_print(m, "\n");
  EXPECT_EQ(at(24, 1).len, 1);
  EXPECT_EQ(at(25, 1).len, 0) << "the unknown row 26 moved up";
  EXPECT_EQ(glyph(at(50, 1)), " ");
}

TEST_F(ModelTest, ClsClearsFirst25RowsKeepingAttributes) {
  // The 43 and 50 row grids have rows below the cleared part that must keep their text; with 10
  // rows the clearing must stop at the grid's end.
  const std::vector<std::pair<int, int>> sizes = {{25, 80}, {25, 40}, {43, 80}, {50, 80}, {10, 80}};
  for (const auto& [rows, cols] : sizes) {
    reset(rows, cols);
    for (int r = 1; r <= rows; ++r) {
      for (int c = 1; c <= cols; ++c) {
        // The attribute varies with row and column, so one that was reset or moved to a
        // neighbouring cell would show. The cast wraps modulo 256: row 50, column 80 gives 430,
        // stored as 174.
        m.cells[r - 1][c - 1] = Cell{{'#'}, 1, static_cast<unsigned char>(r * 7 + c)};
      }
    }
    model_locate(m, 9, 9);
    model_cls(m);
    const int cleared = std::min(25, rows);
    for (int r = 1; r <= rows; ++r) {
      for (int c = 1; c <= cols; ++c) {
        // An assertion that ends the test at the first mismatch, rather than one report for each
        // of thousands of cells.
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
  model_locate(m, 500, 500);
  model_print(m, "x");  // stays within the grid
  // The position was clamped to 25,80, so the x filled the last cell and the scroll carried it up
  // to row 24.
  EXPECT_EQ(glyph(at(24, 80)), "x");
}

TEST_F(ModelTest, PaddedPrintingWipesTheRowAndCountsCharacters) {
  model_locate(m, 6, 1);
  // Leaves old text under the next print, so that a row not wiped to its end would show leftover
  // letters. Padding to 79 stops at column 80, short of the wrap.
  model_print_padded(m, std::string(60, 'L'), 79);
  model_locate(m, 6, 1);
  EXPECT_EQ(model_print_padded(m, "short", 79), 79);
  EXPECT_EQ(model_row_text(m, 6), "short");
  EXPECT_EQ(m.col, 80);

  model_locate(m, 7, 1);
  model_print_padded(m, std::string(79, 'L'), 79);
  model_locate(m, 7, 1);
  // Padding counts characters, not bytes: three are written and 76 blanks follow. Counting bytes
  // would leave the row two cells short.
  EXPECT_EQ(model_print_padded(m, "\xc3\xa9t\xc3\xa9", 79), 79) << "three characters, five bytes";
  EXPECT_EQ(model_row_text(m, 7), "\xc3\xa9t\xc3\xa9");
  EXPECT_EQ(m.col, 80);

  model_locate(m, 8, 1);
  // With the text already past the width no blanks are added: 80 characters fill row 8 and five
  // more end at row 9, column 6.
  EXPECT_EQ(model_print_padded(m, std::string(85, 'w'), 79), 85)
      << "a longer text is written whole";
  EXPECT_EQ(m.row, 9);
  EXPECT_EQ(m.col, 6);
}

TEST_F(ModelTest, ConsoleEndsLinesWithCarriageReturnAndKeepsAttributes) {
  for (int c = 0; c < 80; ++c) m.cells[0][c].attr = 0x1E;
  model_locate(m, 1, 5);
  // The line feed also returns to column 1, so cd starts row 2 and leaves the cursor in column 3;
  // a line feed alone would have kept column 7.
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

// The expected glyphs run from column 1 of row 1. Their number is also the expected return value
// and, plus one, the final column.
struct DecodeCase {
  const char* name;
  std::string text;
  std::vector<std::string> cells;
};

// Every byte or character becomes exactly one cell, and none of them is a
// control the terminal could act on.
TEST_F(ModelTest, TextBecomesOneVisibleCellPerCharacter) {
  const std::string bad = "\xef\xbf\xbd";  // the stand-in
  const std::vector<DecodeCase> cases = {
      {"plain", "ab", {"a", "b"}},
      {"tab", "\t", {"\xe2\x90\x89"}},
      {"NUL, VT, FF",
       std::string("\0\x0b\x0c", 3),
       {"\xe2\x90\x80", "\xe2\x90\x8b", "\xe2\x90\x8c"}},
      {"DEL", "\x7f", {"\xe2\x90\xa1"}},
      {"erase display", "\x1b[2J", {"\xe2\x90\x9b", "[", "2", "J"}},
      {"DCS", "\x1bP", {"\xe2\x90\x9b", "P"}},
      {"C1 CSI in UTF-8", "\xc2\x9b", {bad}},
      {"lone C1 byte", "\x9b", {bad}},
      {"invalid byte", "\xff", {bad}},
      {"truncated sequence", "\xe2\x82", {bad, bad}},
      {"truncated at the end", "a\xf0\x9f\x98", {"a", bad, bad, bad}},
      {"overlong slash", "\xc0\xaf", {bad, bad}},
      {"surrogate", "\xed\xa0\x80", {bad, bad, bad}},
      {"accented and Cyrillic", "\xc3\xa9\xd0\x96", {"\xc3\xa9", "\xd0\x96"}},
      {"euro sign", "\xe2\x82\xac", {"\xe2\x82\xac"}},
      {"four-byte letter", "\xf0\x90\x8c\xb0", {"\xf0\x90\x8c\xb0"}},
      {"wide CJK", "\xe4\xb8\xad", {bad}},
      {"wide emoji", "\xf0\x9f\x98\x80", {bad}},
      {"combining accent", "e\xcc\x81", {"e", bad}},
      {"right-to-left override", "\xe2\x80\xae", {bad}},
  };
  for (const DecodeCase& c : cases) {
    reset(25, 80);
    EXPECT_EQ(model_print(m, c.text), static_cast<int>(c.cells.size())) << c.name;
    std::vector<std::string> got;
    for (int col = 1; col <= static_cast<int>(c.cells.size()); ++col)
      got.push_back(glyph(at(1, col)));
    EXPECT_EQ(got, c.cells) << c.name;
    EXPECT_EQ(m.col, static_cast<int>(c.cells.size()) + 1) << c.name;
  }
}

TEST_F(ModelTest, TitleSequenceShowsAsTextAndItsBellRings) {
  // Six characters are counted but only five take a cell: the escape is shown as a picture, and
  // the final bell is obeyed.
  EXPECT_EQ(model_print(m, "\x1b]0;t\a"), 6);
  EXPECT_EQ(model_row_text(m, 1), "\xe2\x90\x9b]0;t");
  EXPECT_TRUE(m.bell);
}

// Outside input (a path, a control line) cannot ring the bell or move the
// cursor: the four controls the screen rules obey are stand-ins there too.
TEST_F(ModelTest, OutsideTextShowsEveryControlAsAStandIn) {
  const std::string text = "a\a\b\n\rb";
  const std::vector<std::string> cells = {
      "a", "\xe2\x90\x87", "\xe2\x90\x88", "\xe2\x90\x8a", "\xe2\x90\x8d", "b"};
  for (int padded = 0; padded < 2; ++padded) {
    reset(25, 80);
    model_locate(m, 6, 1);
    if (padded) {
      EXPECT_EQ(model_print_padded(m, text, 79), 79);
    } else {
      EXPECT_EQ(model_print(m, text, TextKind::kOutside), 6);
    }
    std::vector<std::string> got;
    for (int col = 1; col <= 6; ++col) got.push_back(glyph(at(6, col)));
    EXPECT_EQ(got, cells) << padded;
    EXPECT_FALSE(m.bell);
    EXPECT_EQ(m.row, 6);
    // Six characters from column 1 end at column 7; padded to 79 cells they end at column 80.
    EXPECT_EQ(m.col, padded ? 80 : 7);
  }
  // The same text as the program's own obeys the controls.
  reset(25, 80);
  // Here the a is written, the backspace returns to column 1, the line feed goes to row 2, and the
  // b lands in its first column, leaving the cursor at 2,2.
  model_print(m, text);
  EXPECT_TRUE(m.bell);
  EXPECT_EQ(m.row, 2);
  EXPECT_EQ(m.col, 2);
}

}  // namespace
