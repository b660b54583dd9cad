// Combining marks and wide characters: joined, two cells, halves overwritten.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen/screen_grid.h"
#include "screen/screen_grid_test_util.h"

namespace {

using screen_grid_test::glyph;
using screen_grid_test::ModelTest;

// A wide character's right half, as the case tables show it.
const std::string kRight = "<right half>";

struct GlyphCase {
  const char* name;
  int cols;
  int row, col;  // where printing starts
  std::string text;
  std::vector<std::string> cells;  // from the start on, row after row
  int want_row, want_col;
  int written;
};

// Prints a case's text on a fresh grid of its width and checks the cells from
// where printing starts, the cursor after it and the count written.
void expect_glyph_case(ScreenModel& m, const GlyphCase& c) {
  model_reset(m, 25, c.cols);
  model_cls(m);
  model_locate(m, c.row, c.col);
  EXPECT_EQ(model_print(m, c.text), c.written) << c.name;
  std::vector<std::string> got;
  for (size_t i = 0; i < c.cells.size(); ++i) {
    const int at_index = (c.row - 1) * c.cols + c.col - 1 + static_cast<int>(i);
    const Cell& cell = m.cells[at_index / c.cols][at_index % c.cols];
    got.push_back(cell.part == CellPart::kWideRight ? kRight : glyph(cell));
  }
  EXPECT_EQ(got, c.cells) << c.name;
  EXPECT_EQ(m.row, c.want_row) << c.name;
  EXPECT_EQ(m.col, c.want_col) << c.name;
}

// A combining mark joins the base character before it in the same cell; a
// mark with no base to join is a stand-in.
TEST_F(ModelTest, MarksJoinTheirBase) {
  const std::string bad = "\xef\xbf\xbd";
  const std::string acute = "\xcc\x81", dot = "\xcc\xa3", circumflex = "\xcc\x82";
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
  };
  for (const GlyphCase& c : cases) expect_glyph_case(m, c);
}

// A wide character takes two cells and never straddles two rows.
TEST_F(ModelTest, WideCharactersTakeTwoCells) {
  const std::string bad = "\xef\xbf\xbd";
  const std::string zhong = "\xe4\xb8\xad", ri = "\xe6\x97\xa5";
  const std::vector<GlyphCase> cases = {
      {"a wide character", 80, 1, 1, zhong + "x", {zhong, kRight, "x"}, 1, 4, 3},
      {"a wide emoji", 80, 1, 1, "\xf0\x9f\x98\x80", {"\xf0\x9f\x98\x80", kRight}, 1, 3, 2},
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
      {"one column: a wide character is a stand-in", 1, 1, 1, zhong, {bad}, 2, 1, 1},
  };
  for (const GlyphCase& c : cases) expect_glyph_case(m, c);
}

// A combining mark joins a wide character in its left cell, also where the
// wide character wrapped to the next row; a decomposed syllable joins into
// one wide character.
TEST_F(ModelTest, MarksJoinTheirBaseAndWideCharactersTakeTwoCells) {
  const std::string acute = "\xcc\x81";
  const std::string zhong = "\xe4\xb8\xad";
  const std::vector<GlyphCase> cases = {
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
      {"a mark after the wrapped wide character joins it",
       40,
       1,
       40,
       zhong + acute,
       {" ", zhong + acute, kRight},
       2,
       3,
       3},
  };
  for (const GlyphCase& c : cases) expect_glyph_case(m, c);
}

TEST_F(ModelTest, WideCharacterAtTheBottomRightScrollsFirst) {
  model_locate(m, 25, 80);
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

}  // namespace
