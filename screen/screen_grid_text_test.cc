// How text becomes cells: one visible cell per character, controls as stand-ins.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen/screen_grid.h"
#include "screen/screen_grid_test_util.h"

namespace {

using screen_grid_test::glyph;
using screen_grid_test::ModelTest;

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
  struct AsciiOnly {
    AsciiOnly() { text_cells_ascii_only(true); }
    ~AsciiOnly() { text_cells_ascii_only(false); }
  } ascii_only;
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
  model_print(m, text);
  EXPECT_TRUE(m.bell);
  EXPECT_EQ(m.row, 2);
  EXPECT_EQ(m.col, 2);
}

}  // namespace
