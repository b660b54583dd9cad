#include "platform/screen.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/screen_model.h"

namespace {

// Without screen_open (which would draw on the terminal running the tests)
// the screen is a model of 80 by 25.
TEST(Screen, WorksWithoutATerminal) {
  const ScreenModel& m = screen_model_for_test();
  EXPECT_EQ(m.rows, kDefaultRows);
  EXPECT_EQ(m.cols, kDefaultCols);
  cls();
  locate(5, 10);
  EXPECT_EQ(screen_print("working on \r\n"), 13);
  EXPECT_EQ(screen_print_padded("a", 79), 79);
  EXPECT_EQ(model_row_text(m, 5), "         working on");
  EXPECT_EQ(m.row, 6);
  EXPECT_EQ(m.col, 80);
}

TEST(Screen, StreamThatIsNotTheScreenGetsItsBytesUnchanged) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  const std::string text = "can not open \x1b[2J\xff \n";
  console_write(p[1], text);
  close(p[1]);
  char got[64];
  const ssize_t n = read(p[0], got, sizeof got);
  close(p[0]);
  EXPECT_EQ(std::string(got, n > 0 ? n : 0), text);
}

}  // namespace
