// Frames that carry changes: text, scrolls, wide characters and marks kept in step.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen/screen_grid.h"
#include "screen/screen_render.h"
#include "screen/screen_render_test_util.h"

namespace {

using screen_render_test::RenderTest;

TEST_F(RenderTest, HostileTextReachesTheTerminalOnlyAsGlyphs) {
  start(25, 80, 25);
  model_cls(m);
  const std::vector<std::string> hostile = {
      "\x1b[2J\x1b[H",
      "\x1b]0;title\a",
      "\x1bPq#0;2;0;0;0#0~~@@\x1b\\",
      "\xc2\x9b"
      "31m",
      "\x9b"
      "2J",
      "\xff\xfe\xc0\x80",
      "\xe2\x82",
      "tab\there\x0e\x0f\x7f",
      "\xc3\xa9\xd0\x96 \xe4\xb8\xad",
      std::string(80, 'x') +
          "\x1b"
          "c" +
          "\x18\x1a",
  };
  int row = 2;
  for (const std::string& text : hostile) {
    model_locate(m, row, 1);
    model_print(m, text);
    row = m.row + 1;
  }
  draw_and_compare(0);
  EXPECT_EQ(term->bells, 1) << "the one real bell, from the title's BEL";
}

TEST_F(RenderTest, ScrollsKeepTerminalAndModelInStep) {
  start(30, 40, 30);
  model_cls(m);  // rows 26 to 30 stay what the terminal showed
  model_print(m, "first\r\nsecond");
  draw_and_compare(0);

  model_locate(m, 30, 38);
  model_print(m, "tail of the screen\r\nmore");  // wraps on the last row: two scrolls
  EXPECT_EQ(m.scrolls, 2);
  draw_and_compare(2);

  for (int i = 0; i < 45; ++i) model_print(m, "\r\nline");  // more scrolls than rows
  draw_and_compare(47);
}

TEST_F(RenderTest, GridShorterThanTerminalScrollsOnlyItsOwnRows) {
  start(25, 20, 30);
  model_cls(m);
  model_locate(m, 25, 1);
  model_print(m, "bottom\n\n");
  draw_and_compare(2);
  for (int r = 26; r <= 30; ++r) {
    EXPECT_EQ(term->cells[r - 1][0], std::string(1, static_cast<char>('a' + (r - 1) % 26))) << r;
  }
}

TEST_F(RenderTest, FramesCarryOnlyChanges) {
  start(25, 80, 25);
  model_cls(m);
  model_print(m, "hello");
  term->feed(frame());
  EXPECT_EQ(frame(), "") << "nothing changed";
  model_locate(m, 24, 10);
  EXPECT_EQ(frame(), "\x1b[24;10H");
  model_print(m, "ab");
  EXPECT_EQ(frame(), "ab") << "the terminal's cursor is already there";
  model_locate(m, 1, 1);
  model_print(m, "help");  // only the changed cell goes out
  EXPECT_EQ(frame(), "\x1b[1;4Hp");
}

TEST_F(RenderTest, LargestFrameFitsItsBuffer) {
  start(kMaxRows, kMaxCols, kMaxRows);
  // A four-byte letter with two four-byte marks (variation selectors) fills a cell's glyph.
  const Cell full{{'\xf0', '\x90', '\x8c', '\xb0', '\xf3', '\xa0', '\x84', '\x80', '\xf3', '\xa0',
                   '\x84', '\x81'},
                  kGlyphMax,
                  kTextAttribute,
                  CellPart::kWhole};
  for (auto& line : m.cells) {
    for (Cell& cell : line) cell = full;
  }
  m.scrolls = m.rows;
  m.bell = true;
  model_locate(m, kMaxRows - 1, kMaxCols - 1);
  const std::string bytes = frame();
  EXPECT_GT(bytes.size(), size_t{kMaxRows} * kMaxCols * kGlyphMax);
  EXPECT_EQ(s.row, kMaxRows - 1);
}

// A wide character goes out once, at its left cell, and the cursor is placed
// again after it; the right half is never sent.
TEST_F(RenderTest, WideCharacterGoesOutAtItsLeftCell) {
  start(25, 80, 25);
  model_cls(m);
  term->feed(frame());
  model_locate(m, 10, 1);
  model_print(m, "\xe4\xb8\xadx e\xcc\x81");
  EXPECT_EQ(frame(), "\x1b[10;1H\xe4\xb8\xad\x1b[10;3Hx\x1b[10;5He\xcc\x81\x1b[10;6H");
}

// The model and the terminal blank the same halves when a wide character is
// partly overwritten, at the end of a row and where a scroll moves it.
TEST_F(RenderTest, WideCharactersAndMarksStayInStepWithTheTerminal) {
  const std::string zhong = "\xe4\xb8\xad", ri = "\xe6\x97\xa5";
  start(25, 80, 25);
  model_cls(m);
  model_locate(m, 2, 1);
  model_print(m, "x" + zhong + " e\xcc\x81 \xd0\x96\xcc\x88\xcc\x81 end");
  model_locate(m, 3, 80);
  model_print(m, zhong + ri);  // wraps before the first
  model_locate(m, 6, 1);
  model_print(m, "a" + zhong + "b" + zhong + zhong + zhong);
  draw_and_compare(0);

  // Each step its own frame; the last three make the terminal blank a cell
  // the model writes again with what it held before the wide character.
  const struct {
    int row, col;
    std::string text;
  } steps[] = {{6, 2, "x"}, {6, 5, "y"},   {6, 8, ri}, {6, 11, "z"},
               {8, 2, "q"}, {8, 1, zhong}, {8, 2, "q"}};
  for (const auto& step : steps) {
    model_locate(m, step.row, step.col);
    model_print(m, step.text);
    draw_and_compare(0);
    ASSERT_FALSE(HasFatalFailure()) << "writing at " << step.row << "," << step.col;
  }
  model_locate(m, 25, 79);
  model_print(m, zhong + zhong);  // the last two columns, a scroll, then the next row
  draw_and_compare(1);
}

}  // namespace
