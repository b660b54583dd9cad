// The harness itself, against small sh programs whose behaviour is known.
#include "tmux_session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "tests/support/owned_fd.h"
#include "tmux_test.h"

namespace e2e {
namespace {

using HarnessTest = TmuxTest;

// The literal "sh" fills $0 of the script, so args begin at $1 and "$@" holds just them.
Launch sh(const std::string& script, std::vector<std::string> args = {}) {
  Launch l;
  l.program = "/bin/sh";
  l.args = {"-c", script, "sh"};
  l.args.insert(l.args.end(), args.begin(), args.end());
  return l;
}

TEST_F(HarnessTest, ReadsScreenAndCursorAndCollectsExitStatus) {
  // The closing read blocks the script until Enter, which keeps the program alive while the screen
  // is checked.
  auto s = start(sh("printf 'hello\\r\\n\\n  world'; read x; exit 3"));
  Screen seen;
  ASSERT_TRUE(s->wait_for([](const Screen& sc) { return sc.row(3) == "  world"; }, &seen))
      << seen.dump();
  EXPECT_EQ(seen.rows.size(), static_cast<size_t>(kRows));
  EXPECT_EQ(seen.row(1), "hello");
  EXPECT_EQ(seen.row(2), "");
  EXPECT_EQ(seen.cursor_row, 3);
  // Two blanks and the five letters of "world" fill columns 1 to 7, so the cursor rests on 8.
  EXPECT_EQ(seen.cursor_col, 8);
  // The wrapper writes the status file only after the program ends, so a short wait must come back
  // empty here.
  EXPECT_FALSE(s->exit_status(std::chrono::milliseconds(100)).has_value());
  s->send_literal("ab");
  s->send_keys("Enter");
  EXPECT_EQ(s->exit_status(), 3);
  EXPECT_FALSE(s->stty_before().empty());
  EXPECT_EQ(s->stty_before(), s->stty_after());
  // The script's read took the whole line "ab", so the wrapper's dd finds nothing queued.
  EXPECT_EQ(s->unread_input(), "");
}

TEST_F(HarnessTest, ArgumentsReachTheProgramByteForByte) {
  const std::vector<std::string> args = {"it's", "\"q\"", "$HOME `id` $(id)", "a\\b c", "%s%d"};
  // printf repeats its format for each argument, so every one appears in its own brackets. The row
  // comes to 42 columns and does not wrap at 80.
  auto s = start(sh("printf '[%s]' \"$@\"; read x", args));
  std::string expected;
  for (const auto& a : args) expected += "[" + a + "]";
  Screen seen;
  EXPECT_TRUE(s->wait_for([&](const Screen& sc) { return sc.row(1) == expected; }, &seen))
      << seen.dump();
}

TEST_F(HarnessTest, TellsRawModeFromCookedMode) {
  auto cooked = start(sh("printf C; read x"));
  ASSERT_TRUE(cooked->wait_for([](const Screen& sc) { return sc.row(1) == "C"; }));
  // Waiting for the C first makes sure the program is running. A plain read leaves ICANON and ECHO
  // on, so the poll runs to its deadline.
  EXPECT_FALSE(cooked->wait_raw_mode(std::chrono::milliseconds(200)));

  TempDir other;
  // With ICANON off, dd gets its one byte without an Enter, and its status 0 becomes the
  // program's.
  TmuxSession raw(other.path(), sh("stty -icanon -echo; printf R; dd bs=1 count=1 2>/dev/null"));
  ASSERT_TRUE(raw.started()) << raw.error();
  EXPECT_TRUE(raw.wait_raw_mode());
  raw.send_literal("k");
  EXPECT_EQ(raw.exit_status(), 0);
  // The program left the terminal raw: the harness must see the difference.
  EXPECT_NE(raw.stty_before(), raw.stty_after());
}

TEST_F(HarnessTest, CollectsInputLeftUnread) {
  auto s =
      start(sh("stty -icanon -echo; while [ ! -e go ]; do sleep 0.01; done; stty icanon echo"));
  ASSERT_TRUE(s->wait_raw_mode());
  s->send_literal("xyz");
  // Let it end only once the keys are waiting in the terminal's input queue.
  int queued = 0;
  {
    const test_support::OwnedFd fd(open(s->pane_tty().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK));
    ASSERT_TRUE(fd.is_open());
    // FIONREAD counts the queued bytes without consuming them, so they are still there for the
    // wrapper. A failing ioctl ends the poll at once and leaves the verdict to the count check
    // below.
    test_support::poll_until([&] { return ioctl(fd.get(), FIONREAD, &queued) != 0 || queued >= 3; },
                             kWait, std::chrono::milliseconds(5));
  }
  ASSERT_EQ(queued, 3);
  ASSERT_TRUE(write_file(dir / "go", ""));
  EXPECT_EQ(s->exit_status(), 0);
  // No newline follows xyz, so canonical mode would hold it back as an unfinished line; the
  // wrapper turns ICANON off before it reads.
  EXPECT_EQ(s->unread_input(), "xyz");
}

TEST_F(HarnessTest, FeedsPipedInput) {
  // If standard input were the terminal, "tty" would take row 1 and the screen check would fail.
  Launch l = sh("read a; read b; [ -t 0 ] && echo tty; printf '%s+%s' \"$a\" \"$b\"; exit 5");
  l.piped_input = "one\ntwo\n";
  auto s = start(l);
  EXPECT_EQ(s->exit_status(), 5);
  // The pane can still be read after the program has ended because the server sets remain-on-exit.
  EXPECT_EQ(s->screen().row(1), "one+two");
}

TEST_F(HarnessTest, RunsSetupAndDropsPrivileges) {
  Launch l = sh("printf '%s %s' \"$(id -u)\" \"$(ulimit -f)\"; exit 0");
  l.unprivileged = true;
  // The limit is set in the shell that then execs the program, so it survives both the exec and
  // the change of user.
  l.setup = "ulimit -f 7";
  auto s = start(l);
  EXPECT_EQ(s->exit_status(), 0);
  const std::string uid = geteuid() == 0 ? "65534" : std::to_string(geteuid());
  EXPECT_EQ(s->screen().row(1), uid + " 7");
}

TEST_F(HarnessTest, ReportsTheProgramsPid) {
  auto s = start(sh("echo $$; read x"));
  // The recorded pid is that of the shell that execs the program, and exec keeps it, so the
  // script's own $$ must match.
  pid_t pid = s->program_pid();
  ASSERT_GT(pid, 0);
  Screen seen;
  EXPECT_TRUE(
      s->wait_for([&](const Screen& sc) { return sc.row(1) == std::to_string(pid); }, &seen))
      << seen.dump();
}

TEST_F(HarnessTest, WaitForGivesUpAtTheDeadline) {
  auto s = start(sh("printf x; read y"));
  auto t0 = Clock::now();
  Screen seen;
  EXPECT_FALSE(s->wait_for([](const Screen& sc) { return sc.row(1) == "never"; }, &seen,
                           std::chrono::milliseconds(300)));
  // Only the lower bound is checked, since a loaded machine may overrun the deadline.
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(300));
  EXPECT_EQ(seen.row(1), "x");
}

TEST_F(HarnessTest, SizesResizesAndWritesToThePane) {
  Launch l = sh("stty size; read x; stty size; read y");
  l.rows = 10;
  l.cols = 40;
  auto s = start(l);
  Screen seen;
  ASSERT_TRUE(s->wait_for([](const Screen& sc) { return sc.row(1) == "10 40"; }, &seen))
      << seen.dump();
  EXPECT_EQ(seen.rows.size(), 10u);
  s->resize(20, 60);
  s->send_keys("Enter");
  // The first size ends on row 1 and the echoed Enter uses up row 2, so the second size lands on
  // row 3.
  EXPECT_TRUE(s->wait_for([](const Screen& sc) { return sc.row(3) == "20 60"; }, &seen))
      << seen.dump();
  EXPECT_EQ(seen.rows.size(), 20u);
  // The sequence moves the cursor to row 8, column 3, hence the two blanks before "hi".
  s->write_to_pane("\x1b[8;3Hhi");
  EXPECT_TRUE(s->wait_for([](const Screen& sc) { return sc.row(8) == "  hi"; }, &seen))
      << seen.dump();
  s->send_keys("Enter");
  EXPECT_EQ(s->exit_status(), 0);
}

TEST_F(HarnessTest, LogsEveryByteAndKeepsTheScrollback) {
  Launch l = sh("printf 'a\\033[1mb\\n'; seq 1 30");
  l.log_output = true;
  auto s = start(l);
  EXPECT_EQ(s->exit_status(), 0);
  // The log holds raw terminal output: the bold escape stays, and the terminal turns each \n into
  // \r\n.
  std::string want = "a\x1b[1mb\r\n";
  for (int i = 1; i <= 30; ++i) want += std::to_string(i) + "\r\n";
  EXPECT_EQ(s->output_log(), want);
  // The log's end mark leaves no trace in the pane.
  const Screen after = s->screen();
  // "ab" and 30 numbers make 31 lines, with the cursor on a 32nd. In 25 rows the first seven (ab,
  // 1 to 6) scroll off, which leaves 7 on row 1 and 30 on row 24.
  EXPECT_EQ(after.row(24), "30") << after.dump();
  EXPECT_EQ(after.row(25), "") << after.dump();
  EXPECT_EQ(after.cursor_col, 1) << after.dump();
  const std::vector<std::string> history = s->history();
  ASSERT_GE(history.size(), 2u);
  EXPECT_EQ(history[0], "ab");
  EXPECT_EQ(history[1], "1");
}

TEST_F(HarnessTest, JobControlWaitsForResume) {
  // The script stops itself, so "back" can appear only after the job has been resumed.
  Launch l = sh("stty -echo; kill -TSTP $$; echo back; read x");
  l.job_control = true;
  auto s = start(l);
  ASSERT_TRUE(s->wait_job_stopped()) << s->screen().dump();
  EXPECT_FALSE(s->exit_status(std::chrono::milliseconds(100)).has_value());
  EXPECT_NE(s->stty_now(), s->stty_before()) << "stty -echo stays in force while stopped";
  s->resume_job();
  Screen seen;
  EXPECT_TRUE(s->wait_for(
      [](const Screen& sc) {
        // All rows are searched because the shell may print its own notice of the stop first.
        return std::find(sc.rows.begin(), sc.rows.end(), "back") != sc.rows.end();
      },
      &seen))
      << seen.dump();
  s->send_keys("Enter");
  EXPECT_EQ(s->exit_status(), 0);
}

}  // namespace
}  // namespace e2e
