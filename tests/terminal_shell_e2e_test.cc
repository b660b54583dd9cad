// The terminal shared with the shell: the program suspended and resumed
// (by a signal or Ctrl-Z), the shell's earlier output kept in the scrollback.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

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
