// The screens on every kind of terminal: smaller or larger than the PC's
// 80x25, resized at any moment, suspended and resumed, with the shell's
// earlier output above, under a locale that is not UTF-8, and without cursor
// addressing (TERM=dumb).
#include <gtest/gtest.h>
#include <locale.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "twinfold_e2e.h"

namespace e2e {
namespace {

constexpr std::chrono::milliseconds kLongRun{60000};
constexpr int kLongPairs = 200000;

// The notice a terminal smaller than 80x25 shows, as it stands broken at
// blanks on a terminal of cols columns (rows 1 on).
std::vector<std::string> notice_rows(int cols, int rows) {
  char text[128];
  std::snprintf(text, sizeof text,
                "TWINFOLD needs a terminal of at least 80x25; this one is %dx%d. Enlarge it to "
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

// Rows from..to hold exactly want (1-based, blank rows as ""), all others blank.
::testing::AssertionResult shows_only(const Screen& s, const std::vector<std::string>& want,
                                      int from) {
  for (int r = 1; r <= static_cast<int>(s.rows.size()); ++r) {
    const int i = r - from;
    const std::string expected =
        i >= 0 && i < static_cast<int>(want.size()) ? want[static_cast<size_t>(i)] : "";
    if (s.row(r) != expected)
      return ::testing::AssertionFailure() << "row " << r << " should be \"" << expected << "\"\n"
                                           << s.dump();
  }
  return ::testing::AssertionSuccess();
}

// The end screen of a run of the single pair "a.txt b.txt" that copies a.txt.
::testing::AssertionResult is_end_of_one_copy(const Screen& s) {
  std::vector<std::string> want(20);
  want[0] = at(10, "working on");
  want[1] = "a.txt";
  want[2] = "b.txt";
  want[15] = at(10, "1 pair: 1 copied, 0 in step, 0 not settled");
  want[19] = at(10, kClosingPrompt);
  auto r = shows_only(s, want, 5);
  if (!r) return r;
  if (s.cursor_row != 24 || s.cursor_col != 35)
    return ::testing::AssertionFailure() << "the cursor should follow the prompt\n" << s.dump();
  return ::testing::AssertionSuccess();
}

// The end screen of kLongPairs pairs of missing files.
::testing::AssertionResult is_end_of_long_run(const Screen& s) {
  const std::string n = std::to_string(kLongPairs);
  std::vector<std::string> want(20);
  want[0] = at(10, "working on");
  want[1] = "m_" + n;
  want[2] = "n_" + n;
  want[10] = at(10, "error with m_" + n + " n_" + n);
  want[11] = at(10, "both files are missing");
  want[15] = at(10, n + " pairs: 0 copied, 0 in step, " + n + " not settled");
  want[19] = at(10, kClosingPrompt);
  return shows_only(s, want, 5);
}

bool only_ascii(const std::string& bytes) {
  return std::all_of(bytes.begin(), bytes.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The state letter of a process (R, S, T for stopped ...), '?' when unknown.
char process_state(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() ? stat[paren + 2] : '?';
}

class TerminalTest : public TwinfoldTest {
 protected:
  void SetUp() override {
    TwinfoldTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(write_file(dir / "a.txt", "A"));
    ASSERT_TRUE(write_file(dir / "pairs.txt", "a.txt b.txt\n"));
  }

  // Writes bytes that show "garbage" over the screen, as a resize may leave
  // the last frame, and waits until the pane shows it: only a redraw can then
  // take it away.
  static void garble(const TmuxSession& s, const std::string& bytes) {
    s.write_to_pane(bytes);
    Screen seen;
    const auto shown = [](const Screen& sc) {
      return std::any_of(sc.rows.begin(), sc.rows.end(), [](const std::string& r) {
        return r.find("garbage") != std::string::npos;
      });
    };
    ASSERT_TRUE(s.wait_for(shown, &seen)) << seen.dump();
  }

  // A run of kLongPairs pairs of missing files, started with Enter; back
  // once some pairs are done, most still to come.
  std::unique_ptr<TmuxSession> start_long_run(bool job_control = false, bool log_output = false) {
    std::string control;
    for (int i = 1; i <= kLongPairs; ++i) {
      control += "m_" + std::to_string(i) + " n_" + std::to_string(i) + "\n";
    }
    EXPECT_TRUE(write_file(dir / "long.txt", control));
    Launch l = twinfold({"long.txt"});
    l.job_control = job_control;
    l.log_output = log_output;
    auto s = start_at_prompt(l);
    s->send_keys("Enter");
    Screen seen;
    EXPECT_TRUE(s->wait_for(
        [](const Screen& sc) {
          return sc.row(6).starts_with("m_") && std::atol(sc.row(6).c_str() + 2) >= 2000;
        },
        &seen))
        << seen.dump();
    return s;
  }

  // Waits for the end screen of the run of "a.txt b.txt", answers it, and
  // sees the closing screen and the terminal as it was.
  void finish_one_copy(TmuxSession& s) {
    Screen seen;
    EXPECT_TRUE(s.wait_for([](const Screen& sc) { return bool(is_end_of_one_copy(sc)); }, &seen))
        << is_end_of_one_copy(seen).message();
    s.send_keys("Enter");
    EXPECT_TRUE(s.wait_for([](const Screen& sc) { return bool(is_closing_screen(sc)); }, &seen))
        << is_closing_screen(seen).message();
    EXPECT_EQ(s.exit_status(), 0);
    EXPECT_EQ(s.stty_before(), s.stty_after()) << "terminal mode not restored";
    EXPECT_EQ(read_file(dir / "b.txt"), "A");
  }

  // Waits for the end screen of the long run and answers it; its exit status.
  void finish_long_run(TmuxSession& s) {
    Screen seen;
    EXPECT_TRUE(
        s.wait_for([](const Screen& sc) { return bool(is_end_of_long_run(sc)); }, &seen, kLongRun))
        << is_end_of_long_run(seen).message();
    EXPECT_TRUE(s.wait_raw_mode());
    s.send_keys("Enter");
    EXPECT_EQ(s.exit_status(kLongRun), 1);
    EXPECT_EQ(s.stty_before(), s.stty_after()) << "terminal mode not restored";
  }
};

// ---- Terminals smaller than 80x25

class SmallTerminalTest : public TerminalTest,
                          public ::testing::WithParamInterface<std::pair<int, int>> {};

// The notice stands alone while the program goes on: Enter at the hidden
// start prompt runs the pairs, and once the terminal is enlarged the whole
// end screen is there.
TEST_P(SmallTerminalTest, ShowsANoticeAndGoesOnUntilEnlarged) {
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
  test_support::poll_until([&] { return exists(dir / "b.txt"); }, kWait);
  EXPECT_EQ(read_file(dir / "b.txt"), "A") << "the run went on behind the notice";
  EXPECT_TRUE(shows_notice(s->screen(), cols, rows));

  s->resize(kRows, kCols);
  finish_one_copy(*s);
}

INSTANTIATE_TEST_SUITE_P(Sizes, SmallTerminalTest,
                         ::testing::Values(std::pair{60, 20}, std::pair{80, 24}, std::pair{79, 25},
                                           std::pair{40, 10}),
                         [](const auto& info) {
                           return std::to_string(info.param.first) + "x" +
                                  std::to_string(info.param.second);
                         });

// A program that ends while the notice stands leaves the screen's text in
// its place, as plain lines, so the start screen (or the closing one) is read.
TEST_F(TerminalTest, EndingInASmallTerminalLeavesTheScreensText) {
  Launch l = twinfold({"pairs.txt"});
  l.cols = 60;
  l.rows = 20;
  auto s = start(l);
  Screen seen;
  ASSERT_TRUE(s->wait_for([](const Screen& sc) { return bool(shows_notice(sc, 60, 20)); }, &seen))
      << seen.dump();
  ASSERT_TRUE(s->wait_raw_mode());
  s->send_keys("Escape");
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
  const struct { int cols, rows; } sizes[] = {{100, 30}, {60, 20}, {80, 25}, {120, 40}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(std::to_string(size.cols) + "x" + std::to_string(size.rows));
    ASSERT_NO_FATAL_FAILURE(garble(*s, "\x1b[3;30Hgarbage\x1b[24;60Hmore\x1b[1;1H"));
    s->resize(size.rows, size.cols);
    if (size.cols < kCols || size.rows < kRows) {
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

// ---- A locale that is not UTF-8

struct LocaleCase {
  const char* name;
  const char* setup;
  bool utf8;
  const char* needs = nullptr;  // a locale that must be installed, beyond C and POSIX
};
void PrintTo(const LocaleCase& c, std::ostream* os) {
  *os << c.name;
}

class LocaleTest : public TerminalTest, public ::testing::WithParamInterface<LocaleCase> {};

// Under a locale that is not UTF-8 only ASCII reaches the terminal: each
// character outside ASCII and each stand-in is a '?'.
TEST_P(LocaleTest, OnlyAsciiReachesATerminalThatIsNotUtf8) {
  const LocaleCase& c = GetParam();
  if (c.needs != nullptr) {
    // Without it the C library falls back to C, and the case would repeat LANG_C.
    const locale_t installed = newlocale(LC_ALL_MASK, c.needs, locale_t{});
    if (installed == locale_t{}) {
      if (test_support::in_ci()) FAIL() << c.needs << " is not installed";
      GTEST_SKIP() << c.needs << " is not installed";
    }
    freelocale(installed);
  }
  const std::string control = "caf\xc3\xa9-\xe4\xb8\xad-\x1b[2J.txt";
  ASSERT_TRUE(write_file(dir / control, "a.txt copy.txt\nmissing.txt \xc3\xa9.txt\n"));
  Launch l = twinfold({control});
  l.setup = c.setup;
  l.log_output = true;
  Screen seen;
  auto s = start_at_prompt(l, &seen);
  EXPECT_TRUE(is_start_screen(
      seen, c.utf8 ? "caf\xc3\xa9-\xe4\xb8\xad-\xe2\x90\x9b[2J.txt" : "caf?-?-?[2J.txt"));
  s->send_keys("Enter");
  EXPECT_TRUE(s->wait_for(at_closing_prompt, &seen)) << seen.dump();
  const std::string e = c.utf8 ? "\xc3\xa9" : "?";
  EXPECT_EQ(seen.row(6), "missing.txt") << seen.dump();
  EXPECT_EQ(seen.row(7), e + ".txt") << seen.dump();
  EXPECT_EQ(seen.row(15), at(10, "error with missing.txt " + e + ".txt")) << seen.dump();
  s->send_keys("Enter");
  EXPECT_EQ(s->exit_status(), 1);
  EXPECT_EQ(read_file(dir / "copy.txt"), "A");
  const std::optional<std::string> log = s->output_log();
  ASSERT_TRUE(log.has_value()) << "the output log did not end";
  ASSERT_FALSE(log->empty());
  EXPECT_EQ(only_ascii(*log), !c.utf8) << "bytes sent: " << ::testing::PrintToString(*log);
}

INSTANTIATE_TEST_SUITE_P(Locales, LocaleTest,
                         ::testing::Values(LocaleCase{"LANG_C", "export LANG=C", false},
                                           LocaleCase{"LC_ALL_POSIX_over_UTF8",
                                                      "export LANG=C.UTF-8 LC_ALL=POSIX", false},
                                           LocaleCase{"Latin1", "export LANG=en_US.ISO-8859-1",
                                                      false, "en_US.ISO-8859-1"},
                                           LocaleCase{"UTF8", "export LANG=C.UTF-8", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- A terminal without cursor addressing

struct DumbCase {
  const char* name;
  const char* enter;  // the key that answers both prompts
};
void PrintTo(const DumbCase& c, std::ostream* os) {
  *os << c.name;
}

class DumbTerminalTest : public TerminalTest, public ::testing::WithParamInterface<DumbCase> {};

// No cursor addressing: the run goes on as without a screen, and the two
// prompts are plain lines, so the user knows which key is awaited. An
// editor's shell buffer sends Enter as a line feed.
TEST_P(DumbTerminalTest, GetsPlainLinesAndNoEscapeSequences) {
  ASSERT_TRUE(write_file(dir / "pairs.txt", "a.txt b.txt\nmissing.txt none.txt\n"));
  Launch l = twinfold({"pairs.txt"});
  l.setup = "export TERM=dumb";
  l.log_output = true;
  auto s = start(l);
  Screen seen;
  const std::vector<std::string> asked = {kStartEnter, kStartEscape};
  EXPECT_TRUE(s->wait_for([&](const Screen& sc) { return bool(shows_only(sc, asked, 1)); }, &seen))
      << seen.dump();
  ASSERT_TRUE(s->wait_raw_mode());
  s->send_keys(GetParam().enter);
  // The error line as standard output has it: the line read, then " \n"; its
  // reason and the summary as standard error has them, no screen being there.
  const std::vector<std::string> ended = {kStartEnter,
                                          kStartEscape,
                                          "error with missing.txt none.txt",
                                          "",
                                          "twinfold: missing.txt none.txt: both files are missing",
                                          "twinfold: 2 pairs: 1 copied, 0 in step, 1 not settled",
                                          kClosingPrompt};
  EXPECT_TRUE(s->wait_for([&](const Screen& sc) { return bool(shows_only(sc, ended, 1)); }, &seen))
      << seen.dump();
  ASSERT_TRUE(s->wait_raw_mode());
  s->send_keys(GetParam().enter);
  EXPECT_EQ(s->exit_status(), 1);
  EXPECT_EQ(read_file(dir / "b.txt"), "A");
  EXPECT_EQ(s->stty_before(), s->stty_after());
  const std::optional<std::string> log = s->output_log();
  ASSERT_TRUE(log.has_value()) << "the output log did not end";
  EXPECT_EQ(log->find('\x1b'), std::string::npos)
      << "bytes sent: " << ::testing::PrintToString(*log);
}

INSTANTIATE_TEST_SUITE_P(Keys, DumbTerminalTest,
                         ::testing::Values(DumbCase{"Enter", "Enter"},
                                           DumbCase{"line_feed", "C-j"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Bytes to the terminal

// Frames are throttled: a long run costs a bounded number of bytes, however
// many pairs pass and with a resize in the middle.
TEST_F(TerminalTest, LongRunSendsBoundedBytes) {
  auto s = start_long_run(false, true);
  s->resize(30, 100);
  s->resize(kRows, kCols);
  finish_long_run(*s);
  const std::optional<std::string> log = s->output_log();
  ASSERT_TRUE(log.has_value()) << "the output log did not end";
  RecordProperty("bytes_to_the_terminal", static_cast<int>(log->size()));
  std::printf("bytes sent to the terminal for %d pairs: %zu\n", kLongPairs, log->size());
  EXPECT_LT(log->size(), size_t{1} << 20);
}

}  // namespace
}  // namespace e2e
