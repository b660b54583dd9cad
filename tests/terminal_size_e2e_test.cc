// The screens on terminals of every size: smaller than 80x24 (a notice
// stands alone), 80x24 itself, larger, and resized at any moment.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "terminal_e2e.h"

namespace e2e {
namespace {

// The smallest terminal the screens fit.
constexpr int kFullRows = 24;

// The notice a terminal smaller than 80x24 shows, as it stands broken at
// blanks on a terminal of cols columns (rows 1 on).
std::vector<std::string> notice_rows(int cols, int rows) {
  char text[128];
  std::snprintf(text, sizeof text,
                "TWINFOLD needs a terminal of at least 80x24; this one is %dx%d. Enlarge it to "
                "go on.",
                cols, rows);
  std::vector<std::string> lines;
  std::string line;
  std::string_view rest = text;
  while (!rest.empty()) {
    const size_t end = std::min(rest.find(' '), rest.size());
    const std::string_view word = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (!line.empty() && line.size() + 1 + word.size() > static_cast<size_t>(cols)) {
      lines.push_back(line);
      line.clear();
    }
    line += (line.empty() ? "" : " ") + std::string(word);
  }
  lines.push_back(line);
  return lines;
}

::testing::AssertionResult shows_notice(const Screen& s, int cols, int rows) {
  const std::vector<std::string> want = notice_rows(cols, rows);
  for (size_t r = 0; r < s.rows.size(); ++r) {
    const std::string expected = r < want.size() ? want[r] : "";
    if (s.rows[r] != expected)
      return ::testing::AssertionFailure()
             << "row " << r + 1 << " should be \"" << expected << "\"\n"
             << s.dump();
  }
  return ::testing::AssertionSuccess();
}

// ---- Terminals smaller than 80x24

class SmallTerminalTest : public TerminalTest,
                          public ::testing::WithParamInterface<std::pair<int, int>> {};

// The notice stands alone, and no key but Escape or Ctrl-C acts on the start
// screen it hides; once the terminal is enlarged the start screen is drawn
// and Enter runs the pairs. Shrunk again at the closing prompt, the notice
// returns, and enlarged, the whole end screen.
TEST_P(SmallTerminalTest, ShowsANoticeAndWaitsUntilEnlarged) {
  const int cols = GetParam().first;
  const int rows = GetParam().second;
  Launch l = twinfold({"pairs.txt"});
  l.cols = cols;
  l.rows = rows;
  auto s = start(l);
  Screen seen;
  EXPECT_TRUE(
      s->wait_for([&](const Screen& sc) { return bool(shows_notice(sc, cols, rows)); }, &seen))
      << shows_notice(seen, cols, rows).message();
  ASSERT_TRUE(s->wait_raw_mode());
  s->send_keys("Enter");
  s->send_literal("x");
  s->send_keys("F1");
  EXPECT_FALSE(test_support::poll_until([&] { return exists(dir / "b.txt"); },
                                        std::chrono::milliseconds(500)))
      << "a key acted on the hidden start screen";
  EXPECT_FALSE(s->exit_status(std::chrono::milliseconds(0)).has_value());
  EXPECT_TRUE(shows_notice(s->screen(), cols, rows));

  s->resize(kFullRows, kCols);
  EXPECT_TRUE(
      s->wait_for([](const Screen& sc) { return bool(is_start_screen(sc, "pairs.txt")); }, &seen))
      << is_start_screen(seen, "pairs.txt").message();
  run_to_closing_prompt(*s, &seen);
  s->resize(rows, cols);
  EXPECT_TRUE(
      s->wait_for([&](const Screen& sc) { return bool(shows_notice(sc, cols, rows)); }, &seen))
      << shows_notice(seen, cols, rows).message();
  s->resize(kFullRows, kCols);
  finish_one_copy(*s);
}

INSTANTIATE_TEST_SUITE_P(Sizes, SmallTerminalTest,
                         ::testing::Values(std::pair{60, 20}, std::pair{80, 23}, std::pair{79, 24},
                                           std::pair{40, 10}),
                         [](const auto& info) {
                           return std::to_string(info.param.first) + "x" +
                                  std::to_string(info.param.second);
                         });

// A program that ends while the notice stands leaves the screen's text in
// its place, as plain lines, so the start screen (or the closing one) is read.
// Escape and Ctrl-C are the keys that end it there.
class SmallTerminalKeyTest : public TerminalTest,
                             public ::testing::WithParamInterface<const char*> {};

TEST_P(SmallTerminalKeyTest, EndingInASmallTerminalLeavesTheScreensText) {
  Launch l = twinfold({"pairs.txt"});
  l.cols = 60;
  l.rows = 20;
  auto s = start(l);
  Screen seen;
  ASSERT_TRUE(s->wait_for([](const Screen& sc) { return bool(shows_notice(sc, 60, 20)); }, &seen))
      << seen.dump();
  ASSERT_TRUE(s->wait_raw_mode());
  s->send_keys(GetParam());
  EXPECT_EQ(s->exit_status(), 0);
  const std::vector<std::string> want = {
      kStartTitle,
      "Made by the TWINFOLD project",
      "Keeps pairs of files in step, as a control file lists them",
      "Manual: man twinfold",
      "Help:   twinfold --help",
      kStartPurpose,
      "pairs.txt",
      kStartEnter,
      kStartEscape};
  EXPECT_TRUE(shows_only(s->screen(), want, 1));
  EXPECT_EQ(s->stty_before(), s->stty_after());
  EXPECT_FALSE(exists(dir / "rqx.rqx"));
}

INSTANTIATE_TEST_SUITE_P(Keys, SmallTerminalKeyTest, ::testing::Values("Escape", "C-c"),
                         [](const auto& info) {
                           return std::string(info.param) == "C-c" ? "CtrlC" : info.param;
                         });

// ---- 80x24, the default of most terminal emulators

// Every screen fits: the start screen, the end screen with its prompt on
// row 24, the closing screen.
TEST_F(TerminalTest, EightyByTwentyFourShowsEveryScreen) {
  Launch l = twinfold({"pairs.txt"});
  l.rows = kFullRows;
  Screen seen;
  auto s = start_at_prompt(l, &seen);
  EXPECT_TRUE(is_start_screen(seen, "pairs.txt"));
  s->send_keys("Enter");
  finish_one_copy(*s);
}

// The stop notice leaves the cursor on a blank row below it, where the
// shell's prompt goes: nothing needs a row 25, and no row is scrolled away.
TEST_F(TerminalTest, StopNoticeKeepsToTheScreensRows) {
  for (const int rows : {kFullRows, kRows}) {
    SCOPED_TRACE(std::to_string(rows) + " rows");
    Launch l = twinfold({"pairs.txt"});
    l.rows = rows;
    auto s = start_at_prompt(l);
    const pid_t pid = s->program_pid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_EQ(s->exit_status(), 128 + SIGTERM);
    const Screen seen = s->screen();
    EXPECT_EQ(seen.row(1), at(10, kStartTitle)) << seen.dump();
    EXPECT_EQ(seen.row(22), at(10, "Stopped by signal 15 (Terminated): pairs.txt is unchanged."))
        << seen.dump();
    EXPECT_TRUE(rows_blank(seen, 23, rows));
    EXPECT_EQ(seen.cursor_row, 23) << seen.dump();
    EXPECT_EQ(seen.cursor_col, 1) << seen.dump();
  }
}

// ---- Terminals larger than 80x25

// The screens stand at the top left; every other cell is blank, and a long
// path leaves nothing beyond column 80 for the next pair's.
TEST_F(TerminalTest, LargeTerminalShowsCleanScreens) {
  const std::string long_a(150, 'w');
  ASSERT_TRUE(write_file(dir / "pairs.txt", long_a + " x.txt\na.txt b.txt\n"));
  Launch l = twinfold({"pairs.txt"});
  l.cols = 200;
  l.rows = 60;
  Screen seen;
  auto s = start_at_prompt(l, &seen);
  EXPECT_TRUE(is_start_screen(seen, "pairs.txt"));
  s->send_keys("Enter");
  std::vector<std::string> want(20);
  want[0] = at(10, "working on");
  want[1] = "a.txt";
  want[2] = "b.txt";
  want[10] = at(10, "error with " + long_a + " x.txt");
  want[11] = at(10, "both files are missing");
  want[15] = at(10, "2 pairs: 1 copied, 0 in step, 1 not settled");
  want[19] = at(10, kClosingPrompt);
  EXPECT_TRUE(s->wait_for([&](const Screen& sc) { return bool(shows_only(sc, want, 5)); }, &seen))
      << shows_only(seen, want, 5).message();
  s->send_keys("Enter");
  EXPECT_TRUE(s->wait_for([](const Screen& sc) { return bool(is_closing_screen(sc)); }, &seen))
      << is_closing_screen(seen).message();
  EXPECT_EQ(s->exit_status(), 1);
}

// ---- Resizing

// Bytes written over the screen by another program stand for what a resize
// makes of the last frame; each resize draws the whole screen again from the
// model, so none of it stays.
TEST_F(TerminalTest, ResizeAtTheStartPromptDrawsTheWholeScreenAgain) {
  Screen seen;
  auto s = start_at_prompt(twinfold({"pairs.txt"}), &seen);
  const struct {
    int cols, rows;
  } sizes[] = {{100, 30}, {60, 20}, {80, 24}, {80, 23}, {80, 25}, {120, 40}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(std::to_string(size.cols) + "x" + std::to_string(size.rows));
    ASSERT_NO_FATAL_FAILURE(garble(*s, "\x1b[3;30Hgarbage\x1b[24;60Hmore\x1b[1;1H"));
    s->resize(size.rows, size.cols);
    if (size.cols < kCols || size.rows < kFullRows) {
      EXPECT_TRUE(s->wait_for(
          [&](const Screen& sc) { return bool(shows_notice(sc, size.cols, size.rows)); }, &seen))
          << seen.dump();
    } else {
      EXPECT_TRUE(s->wait_for(
          [](const Screen& sc) { return bool(is_start_screen(sc, "pairs.txt")); }, &seen))
          << is_start_screen(seen, "pairs.txt").message();
    }
  }
  s->send_keys("Escape");
  EXPECT_EQ(s->exit_status(), 0);
  EXPECT_FALSE(exists(dir / "rqx.rqx"));
}

TEST_F(TerminalTest, ResizeAtTheClosingPromptDrawsTheWholeScreenAgain) {
  auto s = start_at_prompt(twinfold({"pairs.txt"}));
  Screen seen;
  run_to_closing_prompt(*s, &seen);
  ASSERT_TRUE(is_end_of_one_copy(seen));
  for (const auto& [cols, rows] : {std::pair{90, 30}, std::pair{80, 25}}) {
    ASSERT_NO_FATAL_FAILURE(garble(*s, "\x1b[3;30Hgarbage\x1b[1;1H"));
    s->resize(rows, cols);
    EXPECT_TRUE(s->wait_for([](const Screen& sc) { return bool(is_end_of_one_copy(sc)); }, &seen))
        << is_end_of_one_copy(seen).message();
  }
  finish_one_copy(*s);
}

TEST_F(TerminalTest, ResizeDuringARunLeavesNoFragment) {
  auto s = start_long_run();
  ASSERT_NO_FATAL_FAILURE(garble(*s, "\x1b[3;30Hgarbage\x1b[1;1H"));
  s->resize(30, 100);
  s->resize(kRows, kCols);
  finish_long_run(*s);
}

}  // namespace
}  // namespace e2e
