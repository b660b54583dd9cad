/*
 * Checks how printed text changes a screen model: a grid of cells plus a cursor, a bell flag and a
 * scroll count. The fixture gives a test a cleared 25 by 80 grid; the test places the cursor,
 * prints, then compares cells, row text and cursor with values worked out by hand. Larger tests
 * run a table of cases and reset the model for each one, so no case sees what an earlier one left.
 * Rows and columns count from 1 in the model calls and the fixture's accessor, but from 0 in the
 * cell array itself. The switch to ASCII-only output takes no model and outlives a reset, so a
 * test that turns it on must turn it off again.
 */
#include "screen/screen_grid.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Takes exactly len bytes, so the glyph needs no terminator. A cell with len 0, such as an unknown
// cell or the right half of a wide character, gives an empty string, which differs from the " " of
// a blank cell.
std::string glyph(const Cell& c) {
  return std::string(c.glyph, c.len);
}

// A model on the heap: the grid is too large for a test's stack.
class ModelTest : public ::testing::Test {
 protected:
  void SetUp() override { reset(25, 80); }
  // The order matters: model_reset leaves the cells unknown, with len 0, and model_cls then turns
  // rows 1 to 25 into blanks. On a taller grid the rows from 26 on are still unknown after this.
  void reset(int rows, int cols) {
    model_reset(m, rows, cols);
    model_cls(m);
  }
  // Turns the 1-based row and column into array indexes without a bounds check: at(25, 80) reads
  // cells[24][79], and row or column 0 would read outside the array.
  const Cell& at(int row, int col) const { return m.cells[row - 1][col - 1]; }

  // Must be declared before m: members are initialized in declaration order, and m is bound to the
  // object that this pointer owns.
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

TEST_F(ModelTest, CursorAfterPrinting) {
  // A character in the last column moves the cursor on at once, with no pending wrap. In the last
  // case 80 characters from row 6 already leave the cursor at row 7, column 1, so the line end
  // that follows moves it to row 8 and row 7 stays empty.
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
  // The result counts the controls as well: two letters, a backspace and a bell make 4. The
  // letters take the cursor to column 3 and the backspace takes it back to 2, while the "b" stays
  // in its cell.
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
  // "bottom" fills columns 4 to 9 and leaves the cursor in column 10. The line feed cannot go
  // below row 25, so the rows move up by one: "top" is lost, "second" reaches row 1, and the
  // cursor keeps both its row and its column.
  model_print(m, "bottom\n");
  EXPECT_EQ(model_row_text(m, 1), "second");
  EXPECT_EQ(model_row_text(m, 24), "   bottom");
  EXPECT_EQ(model_row_text(m, 25), "");
  EXPECT_EQ(m.row, 25);
  EXPECT_EQ(m.col, 10);
  EXPECT_EQ(m.scrolls, 1);
  // The row that scrolls in holds real blanks in the text attribute, not unknown cells, whose
  // glyph would be empty.
  for (int c = 1; c <= 80; ++c) {
    EXPECT_EQ(glyph(at(25, c)), " ");
    EXPECT_EQ(at(25, c).attr, kTextAttribute);
  }
}

TEST_F(ModelTest, LastCellOfLastRowScrollsAtOnce) {
  model_locate(m, 25, 80);
  // Filling the last cell wraps at once, and on the bottom row a wrap is a scroll. The "z" is
  // therefore found on row 24 and the cursor at the start of an empty row 25.
  model_print(m, "z");
  EXPECT_EQ(m.scrolls, 1);
  EXPECT_EQ(glyph(at(24, 80)), "z");
  EXPECT_EQ(model_row_text(m, 25), "");
  EXPECT_EQ(m.row, 25);
  EXPECT_EQ(m.col, 1);
}

TEST_F(ModelTest, RowsClsNeverTouchedStayUnknownAndScrollToo) {
  // Resets without the fixture's helper, so that the grid is wholly unknown until model_cls runs.
  // The cursor stands on row 30 at that point to show that the cleared area does not depend on it.
  model_reset(m, 50, 80);
  model_locate(m, 30, 1);
  model_cls(m);
  EXPECT_EQ(at(25, 1).len, 1);
  EXPECT_EQ(at(26, 1).len, 0);
  model_locate(m, 50, 1);
  // One scroll moves blank row 25 to row 24 and unknown row 26 to row 25. Unknown cells must move
  // like the others, or the model would claim to know what the terminal shows there.
  model_print(m, "\n");
  EXPECT_EQ(at(24, 1).len, 1);
  EXPECT_EQ(at(25, 1).len, 0) << "the unknown row 26 moved up";
  EXPECT_EQ(glyph(at(50, 1)), " ");
}

TEST_F(ModelTest, ClsClearsFirst25RowsKeepingAttributes) {
  // The heights cover a grid of exactly 25 rows, taller ones where the rows below 25 must survive,
  // and one of 10 rows where clearing has to stop at the grid's end.
  const std::vector<std::pair<int, int>> sizes = {{25, 80}, {25, 40}, {43, 80}, {50, 80}, {10, 80}};
  for (const auto& [rows, cols] : sizes) {
    reset(rows, cols);
    for (int r = 1; r <= rows; ++r) {
      for (int c = 1; c <= cols; ++c) {
        // Neighbouring cells get different attributes, by 1 along a row and by 7 down a column, so
        // an attribute that was moved or replaced shows up. The cast keeps the low 8 bits: row 50,
        // column 80 gives 430, stored as 174, and the check below repeats the same sum.
        m.cells[r - 1][c - 1] =
            Cell{{'#'}, 1, static_cast<unsigned char>(r * 7 + c), CellPart::kWhole};
      }
    }
    model_locate(m, 9, 9);
    model_cls(m);
    const int cleared = std::min(25, rows);
    for (int r = 1; r <= rows; ++r) {
      for (int c = 1; c <= cols; ++c) {
        // A fatal assertion, so a broken clear stops at the first wrong cell instead of reporting
        // thousands.
        ASSERT_EQ(glyph(at(r, c)), r <= cleared ? " " : "#") << rows << "x" << cols << " " << r;
        ASSERT_EQ(at(r, c).attr, static_cast<unsigned char>(r * 7 + c));
      }
    }
    EXPECT_EQ(m.row, 1);
    EXPECT_EQ(m.col, 1);
  }
}

TEST_F(ModelTest, LocateAndClamping) {
  // Row and column are clamped separately: -5,81 becomes 1,80, and 0,0 becomes 1,1.
  const struct {
    int row, col, want_row, want_col;
  } cases[] = {{1, 1, 1, 1}, {24, 10, 24, 10},  {25, 80, 25, 80},
               {0, 0, 1, 1}, {99, 200, 25, 80}, {-5, 81, 1, 80}};
  for (const auto& c : cases) {
    model_locate(m, c.row, c.col);
    EXPECT_EQ(m.row, c.want_row) << c.row << "," << c.col;
    EXPECT_EQ(m.col, c.want_col) << c.row << "," << c.col;
  }
  // Clamped to 25,80. The "x" fills that last cell and scrolls the grid, which is why it is looked
  // for on row 24.
  model_locate(m, 500, 500);
  model_print(m, "x");  // stays within the grid
  EXPECT_EQ(glyph(at(24, 80)), "x");
}

TEST_F(ModelTest, PaddedPrintingWipesTheRowAndCountsCharacters) {
  model_locate(m, 6, 1);
  // Leaves 60 letters for the shorter text to cover. "short" is then 5 cells plus 74 blanks, which
  // makes the 79 returned and leaves the cursor in column 80.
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
  // The width is a minimum, not a limit: 80 characters fill row 8 and 5 go on to row 9, so the
  // cursor ends in column 6 and no padding is added.
  EXPECT_EQ(model_print_padded(m, std::string(85, 'w'), 79), 85)
      << "a longer text is written whole";
  EXPECT_EQ(m.row, 9);
  EXPECT_EQ(m.col, 6);
}

// The expected rows reach two below the starting row, to show both what a wipe removes and what it
// must leave alone.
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
  // 89 characters: on 80 columns they fill row 6 and leave eight "q" and the "d" on row 7.
  const std::string p89 = std::string(80, 'p') + std::string(8, 'q') + "d";
  // Padding to 79 ends one column short of an 80-column row, so the old "p" in column 80 goes only
  // if the wipe continues past the padding. Row 7 keeps its text in that case because the new text
  // ends on row 6. In the third case 80 characters wrap the cursor to row 7, which makes row 7 the
  // row to wipe, and "prevb" disappears.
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

TEST_F(ModelTest, ClearToBlanksFromTheCursorToTheEndOfARow) {
  // Row r is filled with the letter 'a' + r, so row 7 holds "h", row 8 "i" and row 15 "p". The
  // loop stops at 24 because a full row 25 would scroll and shift every letter up by one.
  for (int r = 1; r <= 24; ++r) {
    model_locate(m, r, 1);
    model_print(m, std::string(80, static_cast<char>('a' + r)));
  }
  model_locate(m, 8, 5);
  // Clears row 8 from column 5 on and rows 9 to 14 entirely, leaving the cursor in place. Rows 7
  // and 15 are checked as the neighbours that must not change.
  model_clear_to(m, 14);
  EXPECT_EQ(m.row, 8);
  EXPECT_EQ(m.col, 5);
  EXPECT_EQ(model_row_text(m, 7), std::string(80, 'h'));
  EXPECT_EQ(model_row_text(m, 8), "iiii");
  for (int r = 9; r <= 14; ++r) EXPECT_EQ(model_row_text(m, r), "") << r;
  EXPECT_EQ(model_row_text(m, 15), std::string(80, 'p'));

  // A wide character cut by the cursor goes whole; below the last row nothing happens.
  model_locate(m, 20, 1);
  // The wide character takes columns 3 and 4, and the cursor is then put on its right half.
  // Clearing from column 4 alone would leave a left half without its partner, so column 3 has to
  // become an ordinary blank too.
  model_print(m, "ab\xe4\xb8\xad");
  model_locate(m, 20, 4);
  model_clear_to(m, 20);
  EXPECT_EQ(model_row_text(m, 20), "ab");
  EXPECT_EQ(at(20, 3).part, CellPart::kWhole);
  // The cursor's row, 22, is below the last row to clear, 21, so the range is empty and the full
  // row of "w" stays.
  model_locate(m, 22, 1);
  model_clear_to(m, 21);
  EXPECT_EQ(model_row_text(m, 22), std::string(80, 'w'));
}

TEST_F(ModelTest, ResizeKeepsWhatBothSizesShare) {
  model_locate(m, 1, 1);
  model_print(m, std::string(78, 'a') + "\xe4\xb8\xad");  // a wide character in columns 79 and 80
  model_locate(m, 25, 1);
  model_print(m, "bottom");
  model_locate(m, 24, 70);

  // Cutting at column 79 separates the halves of the wide character, so the left half that remains
  // becomes a blank. The cursor's row is pulled from 24 to 20, while column 70 still fits and is
  // kept.
  model_resize(m, 20, 79);
  EXPECT_EQ(m.rows, 20);
  EXPECT_EQ(m.cols, 79);
  EXPECT_EQ(model_row_text(m, 1), std::string(78, 'a')) << "the cut wide character is a blank";
  EXPECT_EQ(at(1, 79).part, CellPart::kWhole);
  EXPECT_EQ(m.row, 20);
  EXPECT_EQ(m.col, 70);

  // Growing again restores nothing: the cells beyond the smaller size come back unknown, and
  // "bottom" on row 25 is gone. Unknown cells at the end of a row add nothing to the row text.
  model_resize(m, 30, 100);
  EXPECT_EQ(model_row_text(m, 1), std::string(78, 'a'));
  EXPECT_EQ(at(1, 90).len, 0) << "new cells are unknown";
  EXPECT_EQ(at(25, 1).len, 0) << "rows cut off do not come back";
  model_locate(m, 1, 1);
  model_print_padded(m, "x", 79);
  EXPECT_EQ(model_row_text(m, 1), "x") << "a wipe still reaches every column written";
}

TEST_F(ModelTest, ConsoleEndsLinesWithCarriageReturnAndKeepsAttributes) {
  // Only row 1 gets the odd attribute, so the checks can tell an attribute kept in place from one
  // written with the text.
  for (int c = 0; c < 80; ++c) m.cells[0][c].attr = 0x1E;
  model_locate(m, 1, 5);
  // Here a line feed also returns to column 1, so "cd" ends with the cursor in column 3. With
  // model_print the column would be kept and "cd" would start in column 7.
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
  // 71 cells remain on row 15 from column 10 to 80, and rows 16 to 19 add 4 times 80, which makes
  // 391.
  const std::string x391(391, 'x');
  // Text that fits exactly gets no mark; the mark replaces the last cell only once more text
  // arrives. With 390 letters one cell is left, too few for a wide character, so the mark goes
  // there. With 389 the character ends exactly in column 80, and that cell is a right half with an
  // empty glyph.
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
    // The pieces are separate calls, so the limit must hold across them. In the "later piece" case
    // the cursor already stands at row 20, column 1 when "y" arrives, and the mark must still go
    // back into row 19 without anything being written on row 20.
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
  // From row 15, column 10 to the end of row 25 there are 71 + 800 = 871 cells, so 1000 characters
  // must scroll. The last 49 end on a fresh bottom row, which leaves its column 80 blank.
  model_console_within(m, std::string(1000, 'q'), 25);
  EXPECT_GT(m.scrolls, 0);
  EXPECT_EQ(glyph(at(25, 80)), " ");
  // A terminal that is not UTF-8 gets the mark's ASCII stand-in.
  text_cells_ascii_only(true);
  reset(25, 80);
  model_locate(m, 15, 10);
  model_console_within(m, std::string(1000, 'q'), 19);
  // Switched back before the check that follows, since reset() does not undo it and later tests
  // expect UTF-8 glyphs.
  text_cells_ascii_only(false);
  EXPECT_EQ(glyph(at(19, 80)), std::string(1, kAsciiStandIn));
}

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
      {"right-to-left override", "\xe2\x80\xae", {bad}},
      {"override after a letter", "a\xe2\x80\xae", {"a", bad}},
      {"left-to-right isolate", "a\xe2\x81\xa6", {"a", bad}},
      {"right-to-left mark", "a\xe2\x80\x8f", {"a", bad}},
      {"Arabic letter mark", "a\xd8\x9c", {"a", bad}},
      {"zero width space and joiner", "a\xe2\x80\x8b\xe2\x80\x8d", {"a", bad, bad}},
      {"word joiner and byte order mark", "a\xe2\x81\xa0\xef\xbb\xbf", {"a", bad, bad}},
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

// Only ASCII goes out to a terminal that is not UTF-8: a stand-in is '?', and
// so is each character outside ASCII, one cell each, as ls -q shows names.
TEST_F(ModelTest, AsciiOnlyTerminalGetsAQuestionMarkPerCharacter) {
  // The destructor turns the switch off however the test ends, so the tests that run after it see
  // UTF-8 output again.
  struct AsciiOnly {
    AsciiOnly() { text_cells_ascii_only(true); }
    ~AsciiOnly() { text_cells_ascii_only(false); }
  } ascii_only;
  // Neither width nor joining applies here: a wide character becomes a single "?", and a combining
  // mark gets its own "?" instead of joining the "e".
  const std::vector<DecodeCase> cases = {
      {"plain", "ab?", {"a", "b", "?"}},
      {"accented and Cyrillic", "\xc3\xa9\xd0\x96", {"?", "?"}},
      {"a wide character is one cell", "\xe4\xb8\xadx", {"?", "x"}},
      {"a decomposed accent", "e\xcc\x81", {"e", "?"}},
      {"control bytes", "\x1b[\t\x7f", {"?", "[", "?", "?"}},
      {"invalid bytes", "\xff\xe2\x82", {"?", "?", "?"}},
      {"a C1 control", "\xc2\x9b", {"?"}},
  };
  for (const DecodeCase& c : cases) {
    reset(25, 80);
    EXPECT_EQ(model_print(m, c.text, TextKind::kOutside), static_cast<int>(c.cells.size()))
        << c.name;
    std::vector<std::string> got;
    // Reads one cell past the expected ones. It must still be blank, which shows that a wide
    // character has not reserved a right half.
    for (int col = 1; col <= static_cast<int>(c.cells.size()) + 1; ++col)
      got.push_back(glyph(at(1, col)));
    std::vector<std::string> want = c.cells;
    want.push_back(" ");
    EXPECT_EQ(got, want) << c.name;
  }
  reset(25, 80);
  model_print(m, "a\r\nb");
  EXPECT_EQ(model_row_text(m, 2), "b") << "the program's own controls still act";
}

// A wide character's right half, as cells() shows it.
const std::string kRight = "<right half>";

// The written count includes the blank left in the last column when a wide character moves to the
// next row, and controls that the model obeys.
struct GlyphCase {
  const char* name;
  int cols;
  int row, col;  // where printing starts
  std::string text;
  std::vector<std::string> cells;  // from the start on, row after row
  int want_row, want_col;
  int written;
};

// A combining mark joins the base character before it in the same cell; a
// wide character takes two cells and never straddles two rows.
TEST_F(ModelTest, MarksJoinTheirBaseAndWideCharactersTakeTwoCells) {
  const std::string bad = "\xef\xbf\xbd";
  const std::string acute = "\xcc\x81", dot = "\xcc\xa3", circumflex = "\xcc\x82";
  const std::string zhong = "\xe4\xb8\xad", ri = "\xe6\x97\xa5";
  const std::vector<GlyphCase> cases = {
      {"decomposed e acute is one cell", 80, 1, 1, "e" + acute + "x", {"e" + acute, "x"}, 1, 3, 2},
      {"two marks on one base",
       80,
       1,
       1,
       "e" + dot + circumflex,
       {"e" + dot + circumflex},
       1,
       2,
       1},
      {"a third mark is a stand-in",
       80,
       1,
       1,
       "e" + dot + circumflex + acute + acute,
       {"e" + dot + circumflex, bad, bad},
       1,
       4,
       3},
      {"a mark with no base", 80, 1, 1, acute + "a", {bad, "a"}, 1, 3, 2},
      {"a mark after a stand-in", 80, 1, 1, "\t" + acute, {"\xe2\x90\x89", bad}, 1, 3, 2},
      {"a mark after a bidi override", 80, 1, 1, "\xe2\x80\xae" + acute, {bad, bad}, 1, 3, 2},
      {"a mark after a wrap", 80, 1, 80, "e" + acute, {"e", bad}, 2, 2, 2},
      {"a mark after a backspace", 80, 1, 1, "e\b" + acute, {bad}, 1, 2, 3},
      {"a mark after a space", 80, 1, 1, " " + acute, {" " + acute}, 1, 2, 1},
      {"a wide character", 80, 1, 1, zhong + "x", {zhong, kRight, "x"}, 1, 4, 3},
      {"a wide emoji", 80, 1, 1, "\xf0\x9f\x98\x80", {"\xf0\x9f\x98\x80", kRight}, 1, 3, 2},
      {"a mark on a wide character", 80, 1, 1, zhong + acute, {zhong + acute, kRight}, 1, 3, 2},
      {"decomposed Hangul syllable",
       80,
       1,
       1,
       "\xe1\x84\x92\xe1\x85\xa1\xe1\x86\xab",
       {"\xe1\x84\x92\xe1\x85\xa1\xe1\x86\xab", kRight},
       1,
       3,
       2},
      {"a wide character in the last two columns wraps after it",
       80,
       1,
       79,
       zhong,
       {zhong, kRight},
       2,
       1,
       2},
      {"a wide character in the last column starts the next row",
       80,
       1,
       80,
       zhong + ri,
       {" ", zhong, kRight, ri, kRight},
       2,
       5,
       5},
      {"a mark after the wrapped wide character joins it",
       40,
       1,
       40,
       zhong + acute,
       {" ", zhong + acute, kRight},
       2,
       3,
       3},
      {"one column: a wide character is a stand-in", 1, 1, 1, zhong, {bad}, 2, 1, 1},
  };
  for (const GlyphCase& c : cases) {
    reset(25, c.cols);
    model_locate(m, c.row, c.col);
    EXPECT_EQ(model_print(m, c.text), c.written) << c.name;
    std::vector<std::string> got;
    for (size_t i = 0; i < c.cells.size(); ++i) {
      // Numbers the cells row after row from 0, so that the expected list can run over a row's
      // end. From row 1, column 80 on 80 columns, the second cell has index 80, which is row 2,
      // column 1.
      const int at_index = (c.row - 1) * c.cols + c.col - 1 + static_cast<int>(i);
      const Cell& cell = at(at_index / c.cols + 1, at_index % c.cols + 1);
      // A right half has an empty glyph, just as an unknown cell has, so it gets a label of its
      // own to keep the two apart in the comparison.
      got.push_back(cell.part == CellPart::kWideRight ? kRight : glyph(cell));
    }
    EXPECT_EQ(got, c.cells) << c.name;
    EXPECT_EQ(m.row, c.want_row) << c.name;
    EXPECT_EQ(m.col, c.want_col) << c.name;
  }
}

TEST_F(ModelTest, WideCharacterAtTheBottomRightScrollsFirst) {
  model_locate(m, 25, 80);
  // The count is one blank plus two cells. The blank fills the bottom right cell and thereby
  // scrolls, so it ends up on row 24, and the character then lands whole at the start of row 25.
  EXPECT_EQ(model_print(m, "\xe4\xb8\xad"), 3);
  EXPECT_EQ(m.scrolls, 1);
  EXPECT_EQ(glyph(at(24, 80)), " ");
  EXPECT_EQ(glyph(at(25, 1)), "\xe4\xb8\xad");
  EXPECT_EQ(at(25, 2).part, CellPart::kWideRight);
  EXPECT_EQ(m.row, 25);
  EXPECT_EQ(m.col, 3);
}

struct OverwriteCase {
  const char* name;
  int col;
  std::string text;
  std::vector<std::string> cells;  // columns 1 to 8 afterwards
};

// Writing over either half of a wide character blanks the other half.
TEST_F(ModelTest, OverwritingHalfAWideCharacterBlanksTheOtherHalf) {
  const std::string zhong = "\xe4\xb8\xad", ri = "\xe6\x97\xa5";
  const std::string before = "a" + zhong + "b" + zhong + zhong;  // a, 2-3, b, 5-6, 7-8
  // In "wide over two halves" the new character covers columns 6 and 7, the right half of one
  // character and the left half of the next, so columns 5 and 8 both become blanks. "wide over a
  // whole wide" replaces both halves at once and leaves nothing to repair.
  const std::vector<OverwriteCase> cases = {
      {"left half", 2, "x", {"a", "x", " ", "b", zhong, kRight, zhong, kRight}},
      {"right half", 3, "x", {"a", " ", "x", "b", zhong, kRight, zhong, kRight}},
      {"wide over a right half", 3, ri, {"a", " ", ri, kRight, zhong, kRight, zhong, kRight}},
      {"wide over two halves", 6, ri, {"a", zhong, kRight, "b", " ", ri, kRight, " "}},
      {"wide over a whole wide", 5, ri, {"a", zhong, kRight, "b", ri, kRight, zhong, kRight}},
      {"a mark joins the new glyph",
       7,
       "e\xcc\x81",
       {"a", zhong, kRight, "b", zhong, kRight, "e\xcc\x81", " "}},
  };
  for (const OverwriteCase& c : cases) {
    // Runs the table through both ways of writing, since model_print and model_console must each
    // keep the halves paired.
    for (int console = 0; console < 2; ++console) {
      reset(25, 80);
      model_print(m, before);
      model_locate(m, 1, c.col);
      if (console) {
        model_console(m, c.text);
      } else {
        model_print(m, c.text);
      }
      std::vector<std::string> got;
      for (int col = 1; col <= 8; ++col) {
        got.push_back(at(1, col).part == CellPart::kWideRight ? kRight : glyph(at(1, col)));
      }
      EXPECT_EQ(got, c.cells) << c.name << (console ? " (console)" : "");
    }
  }
  model_cls(m);
  EXPECT_EQ(at(1, 8).part, CellPart::kWhole) << "cls leaves no half behind";
  EXPECT_EQ(glyph(at(1, 8)), " ");
}

struct PaddedCase {
  const char* name;
  std::string text;
  int written;
  int want_row, want_col;
};

// Padding counts cells: a wide character is two, a mark none.
TEST_F(ModelTest, PaddedPrintingCountsCells) {
  // 39 wide characters are 117 bytes but 78 cells, one short of the padded width.
  std::string wide39;
  for (int i = 0; i < 39; ++i) wide39 += "\xe4\xb8\xad";
  // The 78 cells get one blank, and with the leading "x" there are 79 and none is needed. A
  // fortieth wide character makes 80 cells, which fill row 6 and put the cursor at the start of
  // row 7.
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
    // Fills the row with letters first, so that a blank the padding failed to write would show up
    // in the row text.
    model_print_padded(m, std::string(79, 'L'), 79);
    model_locate(m, 6, 1);
    EXPECT_EQ(model_print_padded(m, c.text, 79), c.written) << c.name;
    EXPECT_EQ(model_row_text(m, 6), c.text) << c.name << ": the rest of the row is wiped";
    EXPECT_EQ(m.row, c.want_row) << c.name;
    EXPECT_EQ(m.col, c.want_col) << c.name;
  }
}

TEST_F(ModelTest, TitleSequenceShowsAsTextAndItsBellRings) {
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
  // model_print has to be told that the text comes from outside, while model_print_padded treats
  // its text that way without an argument. Both must give the same six cells; only the cursor
  // differs, after 79 cells in one case and after 6 in the other.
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
    EXPECT_EQ(m.col, padded ? 80 : 7);
  }
  // The same text as the program's own obeys the controls.
  reset(25, 80);
  // Traced from 1,1: "a" moves to column 2, the bell is recorded, the backspace returns to column
  // 1, the line feed goes to row 2, the carriage return changes nothing, and "b" leaves the cursor
  // at 2,2.
  model_print(m, text);
  EXPECT_TRUE(m.bell);
  EXPECT_EQ(m.row, 2);
  EXPECT_EQ(m.col, 2);
}

}  // namespace
