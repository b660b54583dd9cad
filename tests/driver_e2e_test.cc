// The run driver's last moments: a stop signal once the run is over.
#include <signal.h>

#include <string>

#include "twinfold_e2e.h"

namespace e2e {
namespace {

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
