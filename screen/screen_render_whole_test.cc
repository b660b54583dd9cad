// Frames drawn afresh: the first one, one after a clear, the notice, plain rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen/screen_grid.h"
#include "screen/screen_render.h"
#include "screen/screen_render_test_util.h"

namespace {

using screen_render_test::RenderTest;

// The first frame pushes every row the terminal showed (the shell's) into its
// scrollback with line feeds on the bottom row, then draws the screen on the
// blank rows; a frame after it carries only changes again.
TEST_F(RenderTest, FirstFramePushesWhatTheTerminalShowedIntoItsScrollback) {
  start(25, 80, 25);
  model_cls(m);
  model_locate(m, 3, 5);
  model_print(m, "hello");
  model_locate(m, 30, 1);  // below cls's rows: unknown cells
  render_whole(m, s, 25, FreshStart::kPush, *f);
  term->feed(bytes());
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(term->history.size(), 25u);
  for (int r = 0; r < 25; ++r) {
    EXPECT_EQ(term->history[static_cast<size_t>(r)][0], std::string(1, static_cast<char>('a' + r)))
        << "row " << r + 1 << " of the shell's screen";
  }
  compare_whole();
  EXPECT_EQ(bytes().find(std::string(80, ' ')), std::string::npos) << "blank cells need no bytes";
  EXPECT_EQ(frame(), "");
}

// After a resize or with a stranger's bytes on it, the terminal is cleared
// and every cell drawn again: nothing of what it showed stays.
TEST_F(RenderTest, WholeFrameAfterAClearLeavesNothingOfTheOldOne) {
  start(30, 100, 30);
  model_cls(m);
  model_locate(m, 24, 10);
  model_print(m, "Press any key to continue");
  draw_and_compare(0);
  term->feed("\x1b[3;30Hgarbage\x1b[28;1Hmore");
  render_whole(m, s, 30, FreshStart::kClear, *f);
  term->feed(bytes());
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(term->history.empty());
  compare_whole();
}

// The notice stands alone on the cleared terminal, broken at blanks to its width.
TEST_F(RenderTest, NoticeIsBrokenAtBlanksToTheTerminalsWidth) {
  start(20, 30, 20);
  render_notice("TWINFOLD needs a terminal of at least 80x24; this one is 30x20.", 20, 30,
                FreshStart::kClear, *f);
  term->feed(bytes());
  ASSERT_FALSE(HasFatalFailure());
  const std::vector<std::string> want = {"TWINFOLD needs a terminal of",
                                         "at least 80x24; this one is", "30x20."};
  for (int r = 0; r < 20; ++r) {
    std::string line;
    for (const std::string& cell : term->cells[static_cast<size_t>(r)]) line += cell;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    EXPECT_EQ(line, r < 3 ? want[static_cast<size_t>(r)] : "") << "row " << r + 1;
  }
}

// Plain lines carry the rows' text and their line ends, nothing else.
TEST_F(RenderTest, PlainRowsAreTheRowsTextAlone) {
  start(25, 80, 25);
  model_cls(m);
  model_locate(m, 23, 10);
  model_print(m, "Press enter to continue");
  model_locate(m, 24, 10);
  model_print(m, "Escape to exit  ");
  model_locate(m, 11, 8);
  model_print(m,
              "a\x1b\xe4\xb8\xad"
              "b",
              TextKind::kOutside);
  render_plain_rows(m, 1, 25, 25, FreshStart::kNone, "\n", *f);
  EXPECT_EQ(bytes(),
            "a\xe2\x90\x9b\xe4\xb8\xad"
            "b\nPress enter to continue\nEscape to exit\n");
  render_plain_rows(m, 23, 24, 25, FreshStart::kClear, "\r\n", *f);
  std::string cleared;
  for (int r = 1; r <= 25; ++r) cleared += "\x1b[" + std::to_string(r) + ";1H\x1b[2K";
  EXPECT_EQ(bytes(), cleared + "\x1b[HPress enter to continue\r\nEscape to exit\r\n");
}

}  // namespace
