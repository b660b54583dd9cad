/*
 * Checks whole terminal screens of a program run in a tmux session, and drives that run from its
 * start to its exit. The matchers compare every row through one helper, so leftover text anywhere
 * fails them. The fixture writes the input files, and its helpers poll until a matcher accepts the
 * screen before they send the next key. A test begins a run, disturbs it if it likes, then hands
 * the same session to the matching finish helper.
 */
#include "terminal_e2e.h"

#include <algorithm>
#include <cstdlib>

namespace e2e {

::testing::AssertionResult shows_only(const Screen& s, const std::vector<std::string>& want,
                                      int from) {
  for (int r = 1; r <= static_cast<int>(s.rows.size()); ++r) {
    // With from = 5 and 20 entries, row 5 takes want[0] and row 24 want[19]; row 4 gives -1 and
    // row 25 gives 20, so both must be blank.
    const int i = r - from;
    const std::string expected =
        i >= 0 && i < static_cast<int>(want.size()) ? want[static_cast<size_t>(i)] : "";
    if (s.row(r) != expected)
      return ::testing::AssertionFailure() << "row " << r << " should be \"" << expected << "\"\n"
                                           << s.dump();
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult is_end_of_one_copy(const Screen& s) {
  // Entries left unset stay "" and so demand blank rows.
  std::vector<std::string> want(20);
  want[0] = at(10, "working on");
  want[1] = "a.txt";
  want[2] = "b.txt";
  want[15] = at(10, "1 pair: 1 copied, 0 in step, 0 not settled");
  want[19] = at(10, kClosingPrompt);
  auto r = shows_only(s, want, 5);
  if (!r) return r;
  // Row texts say nothing of the cursor, so it is checked apart.
  if (s.cursor_row != 24 || s.cursor_col != 35)
    return ::testing::AssertionFailure() << "the cursor should follow the prompt\n" << s.dump();
  return ::testing::AssertionSuccess();
}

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

void TerminalTest::SetUp() {
  TwinfoldTest::SetUp();
  // A skip in the base SetUp returns only from that function, so it has to be asked for here.
  if (IsSkipped()) return;
  ASSERT_TRUE(write_file(dir / "a.txt", "A"));
  ASSERT_TRUE(write_file(dir / "pairs.txt", "a.txt b.txt\n"));
}

void TerminalTest::garble(const TmuxSession& s, const std::string& bytes) {
  s.write_to_pane(bytes);
  Screen seen;
  const auto shown = [](const Screen& sc) {
    return std::any_of(sc.rows.begin(), sc.rows.end(),
                       [](const std::string& r) { return r.find("garbage") != std::string::npos; });
  };
  // A failure here leaves only this function; callers need ASSERT_NO_FATAL_FAILURE to stop as
  // well.
  ASSERT_TRUE(s.wait_for(shown, &seen)) << seen.dump();
}

std::unique_ptr<TmuxSession> TerminalTest::start_long_run(bool job_control, bool log_output) {
  std::string control;
  for (int i = 1; i <= kLongPairs; ++i) {
    control += "m_" + std::to_string(i) + " n_" + std::to_string(i) + "\n";
  }
  // EXPECT, since ASSERT returns no value and cannot stand in a function that returns one.
  EXPECT_TRUE(write_file(dir / "long.txt", control));
  Launch l = twinfold({"long.txt"});
  l.job_control = job_control;
  l.log_output = log_output;
  auto s = start_at_prompt(l);
  s->send_keys("Enter");
  Screen seen;
  EXPECT_TRUE(s->wait_for(
      [](const Screen& sc) {
        // Row 6 holds the pair's first name: "m_2000" without its two-character prefix reads as
        // 2000. The prefix test comes first, so the offset stays within the string.
        return sc.row(6).starts_with("m_") && std::atol(sc.row(6).c_str() + 2) >= 2000;
      },
      &seen))
      << seen.dump();
  return s;
}

// The start prompt must already be answered.
void TerminalTest::finish_one_copy(TmuxSession& s) {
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

void TerminalTest::finish_long_run(TmuxSession& s) {
  Screen seen;
  EXPECT_TRUE(
      s.wait_for([](const Screen& sc) { return bool(is_end_of_long_run(sc)); }, &seen, kLongRun))
      << is_end_of_long_run(seen).message();
  // The end screen alone does not prove raw mode, so Enter waits for both.
  EXPECT_TRUE(s.wait_raw_mode());
  s.send_keys("Enter");
  EXPECT_EQ(s.exit_status(kLongRun), 1);
  EXPECT_EQ(s.stty_before(), s.stty_after()) << "terminal mode not restored";
}

}  // namespace e2e
