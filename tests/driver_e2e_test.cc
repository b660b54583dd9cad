// The run driver's refusals and its last moments: control paths that name no
// readable regular file, and a stop signal once the run is over.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <string>

#include "twinfold_e2e.h"

namespace e2e {
namespace {

struct RefusedCase {
  const char* name;
  const char* control;  // the path given
  const char* kind;     // what is made there: "dir", "fifo" or "file"
  const char* row1;
};
void PrintTo(const RefusedCase& c, std::ostream* os) {
  *os << c.name;
}

class RefusedControlTest : public TwinfoldTest,
                           public ::testing::WithParamInterface<RefusedCase> {};

// Nothing is emptied, created or replaced, and a FIFO does not stall the program.
TEST_P(RefusedControlTest, ReportsAndTouchesNothing) {
  const RefusedCase& c = GetParam();
  const std::string kind = c.kind;
  if (kind == "dir") {
    ASSERT_EQ(mkdir((dir / c.control).c_str(), 0755), 0);
  } else if (kind == "fifo") {
    ASSERT_EQ(mkfifo((dir / c.control).c_str(), 0644), 0);
  } else {
    ASSERT_TRUE(write_file(dir / c.control, "a.txt b.txt\n"));
  }

  auto s = start_at_prompt(twinfold({c.control}));
  s->send_keys("Enter");
  EXPECT_EQ(s->exit_status(), 2);
  Screen seen;
  const std::string row2 =
      std::string("can not open ") + (kind == "file" ? "work file" : c.control);
  EXPECT_TRUE(s->wait_for(
      [&](const Screen& sc) { return sc.row(1) == c.row1 && sc.row(2) == row2; }, &seen))
      << seen.dump();
  EXPECT_EQ(s->stty_before(), s->stty_after());
  if (kind == "file") {
    EXPECT_EQ(read_file(dir / c.control), "a.txt b.txt\n");
  } else {
    EXPECT_FALSE(exists(dir / "rqx.rqx"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, RefusedControlTest,
    ::testing::Values(RefusedCase{"directory", "pairs.d", "dir", "control: Is a directory"},
                      RefusedCase{"fifo", "pairs.fifo", "fifo", "control: Not a regular file"},
                      RefusedCase{"the_work_file_itself", "rqx.rqx", "file",
                                  "work: it is the control file itself"}),
    [](const auto& info) { return std::string(info.param.name); });

// The control file is replaced before the closing prompt; a SIGTERM there is
// taken as the key: the closing screen, and the status of the finished run.
TEST_F(TwinfoldTest, StopSignalAtTheClosingPromptKeepsTheFinishedRun) {
  ASSERT_TRUE(write_file(dir / "a.txt", "A"));
  ASSERT_TRUE(write_file(dir / "pairs.txt", "a.txt b.txt\n"));
  auto s = start_at_prompt(twinfold({"pairs.txt"}));
  Screen prompt;
  run_to_closing_prompt(*s, &prompt);
  const pid_t pid = s->program_pid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  EXPECT_EQ(s->exit_status(), 0);
  Screen last;
  EXPECT_TRUE(s->wait_for([](const Screen& sc) { return bool(is_closing_screen(sc)); }, &last))
      << last.dump();
  EXPECT_EQ(read_file(dir / "b.txt"), "A");
  EXPECT_EQ(read_file(dir / "pairs.txt").substr(0, 5), "a.txt");
  EXPECT_NE(read_file(dir / "pairs.txt"), "a.txt b.txt\n");
  EXPECT_EQ(s->stty_before(), s->stty_after());
}

}  // namespace
}  // namespace e2e
