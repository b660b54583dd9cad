#include "screen/screen.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "screen/screen_grid.h"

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

// A line given in pieces, of any length, reaches a stream that is not the screen whole.
TEST(Screen, LineInPiecesReachesAStreamWhole) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  const int fd = fileno(f);
  const std::string a(8000, 'a'), b(40000, 'b');
  console_line_begin(fd, "error with ", 19);
  console_line_more(a);
  console_line_more(b);
  console_line_more("\x1b[2J\n");
  console_line_end(" \n");
  std::string got(100000, '\0');
  const ssize_t n = pread(fd, got.data(), got.size(), 0);
  std::fclose(f);
  got.resize(n > 0 ? static_cast<size_t>(n) : 0);
  EXPECT_TRUE(got == "error with " + a + b + "\x1b[2J\n \n") << got.size() << " bytes";
}

// Standard output on a terminal that is not the screen's (no controlling
// terminal to draw on): outside text still reaches it only as visible glyphs.
TEST(Screen, OtherTerminalGetsOutsideTextAsGlyphs) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string slave = ptsname(master);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setsid();  // no controlling terminal, so the screen has none either
    const int fd = open(slave.c_str(), O_WRONLY | O_NOCTTY);
    if (fd < 0 || dup2(fd, 1) < 0) _exit(3);
    termios raw;
    tcgetattr(1, &raw);
    raw.c_oflag &= ~OPOST;  // the bytes as written
    tcsetattr(1, TCSANOW, &raw);
    console_write_line(1, "error with ", "a\x1b]0;T\a\x9b\r\n", " \n");
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  char got[256];
  const ssize_t n = read(master, got, sizeof got);
  close(master);
  EXPECT_EQ(std::string(got, n > 0 ? n : 0),
            "error with a\xe2\x90\x9b]0;T\xe2\x90\x87\xef\xbf\xbd\xe2\x90\x8d\n \n");
}

}  // namespace
