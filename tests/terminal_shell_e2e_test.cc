// The terminal shared with the shell: the program suspended and resumed
// (by a signal or Ctrl-Z), the shell's earlier output kept in the scrollback.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "terminal_e2e.h"

namespace e2e {
namespace {

// The state letter of a process (R, S, T for stopped ...), '?' when unknown.
char process_state(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() ? stat[paren + 2] : '?';
}

// ---- Suspending and resuming

struct SuspendCase {
  const char* name;
  int signo;  // sent to the program at the start prompt
};
void PrintTo(const SuspendCase& c, std::ostream* os) {
  *os << c.name;
}

class SuspendTest : public TerminalTest, public ::testing::WithParamInterface<SuspendCase> {};

// Stopped, the program leaves the terminal in the shell's mode; brought back
// with fg, it takes raw mode again and draws the whole screen, over whatever
// the shell wrote meanwhile.
TEST_P(SuspendTest, GivesTheTerminalBackAndRedrawsOnResume) {
  Launch l = twinfold({"pairs.txt"});
  l.job_control = true;
  auto s = start_at_prompt(l);
  const pid_t pid = s->program_pid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, GetParam().signo), 0);
  ASSERT_TRUE(s->wait_job_stopped()) << s->screen().dump();
  EXPECT_EQ(process_state(pid), 'T');
  EXPECT_EQ(s->stty_now(), s->stty_before()) << "the terminal is still in the program's mode";
  s->write_to_pane("$ ls\r\nsome output of the shell\r\n");
  s->resume_job();
  Screen seen;
  EXPECT_TRUE(
      s->wait_for([](const Screen& sc) { return bool(is_start_screen(sc, "pairs.txt")); }, &seen))
      << is_start_screen(seen, "pairs.txt").message();
  EXPECT_TRUE(s->wait_raw_mode());
  s->send_keys("Enter");
  finish_one_copy(*s);
}

INSTANTIATE_TEST_SUITE_P(Signals, SuspendTest,
                         ::testing::Values(SuspendCase{"SIGTSTP", SIGTSTP},
                                           SuspendCase{"SIGTTIN", SIGTTIN},
                                           SuspendCase{"SIGTTOU", SIGTTOU}),
                         [](const auto& info) { return std::string(info.param.name); });

// Ctrl-Z during a run stops it where it is, with the terminal given back;
// fg lets it go on to its end, on a clean screen.
TEST_F(TerminalTest, CtrlZDuringARunSuspendsItUntilFg) {
  auto s = start_long_run(true);
  const pid_t pid = s->program_pid();
  ASSERT_GT(pid, 0);
  s->send_keys("C-z");
  ASSERT_TRUE(s->wait_job_stopped()) << "Ctrl-Z did not stop the run\n" << s->screen().dump();
  EXPECT_EQ(process_state(pid), 'T');
  EXPECT_EQ(s->stty_now(), s->stty_before()) << "the terminal is still in the program's mode";
  s->resume_job();
  finish_long_run(*s);
}

// ---- In the background

// `twinfold --yes pairs.txt &` with every stream redirected: out of the
// terminal's foreground the program draws nothing and changes no mode (either
// would stop it, SIGTTOU), and it runs to its end without being stopped.
TEST_F(TerminalTest, YesInTheBackgroundRunsToItsEndUnstopped) {
  ASSERT_TRUE(write_file(dir / "c.txt", "C"));
  ASSERT_TRUE(write_file(dir / "pairs.txt", "a.txt b.txt\nc.txt d.txt\na.txt b.txt\n"));
  Launch l = twinfold({"--yes", "pairs.txt"});
  l.job_control = true;
  l.background = true;
  l.setup = "exec </dev/null >out.txt 2>err.txt";
  auto s = start(l);
  EXPECT_EQ(s->exit_status(), 0) << "stopped or failed in the background\n" << s->screen().dump();
  EXPECT_EQ(read_file(dir / "b.txt"), "A");
  EXPECT_EQ(read_file(dir / "d.txt"), "C");
  EXPECT_NE(read_file(dir / "pairs.txt"), "a.txt b.txt\nc.txt d.txt\na.txt b.txt\n")
      << "the control file was not replaced";
  EXPECT_EQ(read_file(dir / "err.txt"), "twinfold: 3 pairs: 2 copied, 1 in step, 0 not settled\n");
  const Screen seen = s->screen();
  for (const std::string& row : seen.rows) {
    EXPECT_EQ(row.find("TWINFOLD"), std::string::npos) << "drawn from the background\n"
                                                       << seen.dump();
  }
  EXPECT_EQ(s->stty_before(), s->stty_after()) << "terminal mode changed";
}

// A run stopped with Ctrl-Z and sent on with bg goes on to its end in the
// background, without a stop there to give the terminal its mode back.
TEST_F(TerminalTest, RunSentToTheBackgroundEndsUnstopped) {
  std::string control;
  for (int i = 1; i <= kLongPairs; ++i) {
    control += "m_" + std::to_string(i) + " n_" + std::to_string(i) + "\n";
  }
  ASSERT_TRUE(write_file(dir / "long.txt", control));
  Launch l = twinfold({"--yes", "long.txt"});
  l.job_control = true;
  l.setup = "exec >out.txt 2>err.txt";
  auto s = start(l);
  Screen seen;
  ASSERT_TRUE(s->wait_for(
      [](const Screen& sc) {
        return sc.row(6).starts_with("m_") && std::atol(sc.row(6).c_str() + 2) >= 2000;
      },
      &seen))
      << seen.dump();
  s->send_keys("C-z");
  ASSERT_TRUE(s->wait_job_stopped()) << "Ctrl-Z did not stop the run\n" << s->screen().dump();
  s->resume_job_in_background();
  EXPECT_EQ(s->exit_status(kLongRun), 1) << "stopped in the background\n" << s->screen().dump();
  EXPECT_EQ(s->stty_before(), s->stty_after()) << "terminal mode not restored";
}

// ---- What the terminal showed before, and what stays after

// The rows the shell showed go to the scrollback before the first frame; the
// closing screen keeps what the run did.
TEST_F(TerminalTest, ShellOutputStaysInTheScrollbackAndTheResultOnTheScreen) {
  Launch l = twinfold({"pairs.txt"});
  l.setup = "printf 'earlier line %s\\n' 1 2 3";
  Screen seen;
  auto s = start_at_prompt(l, &seen);
  EXPECT_TRUE(is_start_screen(seen, "pairs.txt"));
  std::vector<std::string> history = s->history();
  ASSERT_GE(history.size(), 3u) << "nothing went to the scrollback";
  EXPECT_EQ(std::vector<std::string>(history.begin(), history.begin() + 3),
            (std::vector<std::string>{"earlier line 1", "earlier line 2", "earlier line 3"}));
  run_to_closing_prompt(*s, &seen);
  s->send_keys("Enter");
  EXPECT_EQ(s->exit_status(), 0);
  seen = s->screen();
  EXPECT_TRUE(is_closing_screen(seen));
  EXPECT_TRUE(is_summary_at(seen, 10, 1, std::vector<long long>{1, 1, 0, 0}));
  history = s->history();
  ASSERT_GE(history.size(), 3u);
  EXPECT_EQ(history[0], "earlier line 1");
}

}  // namespace
}  // namespace e2e
