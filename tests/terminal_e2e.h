// The fixture and the screens of the terminal tests: a run of one copy and
// a long run of pairs of missing files, started and answered.
#ifndef TWINFOLD_TESTS_TERMINAL_E2E_H_
#define TWINFOLD_TESTS_TERMINAL_E2E_H_

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "twinfold_e2e.h"

namespace e2e {

constexpr std::chrono::milliseconds kLongRun{60000};
constexpr int kLongPairs = 200000;

// Rows from..to hold exactly want (1-based, blank rows as ""), all others blank.
::testing::AssertionResult shows_only(const Screen& s, const std::vector<std::string>& want,
                                      int from);
// The end screen of a run of the single pair "a.txt b.txt" that copies a.txt.
::testing::AssertionResult is_end_of_one_copy(const Screen& s);
// The end screen of kLongPairs pairs of missing files.
::testing::AssertionResult is_end_of_long_run(const Screen& s);

// A test directory with a.txt ("A") and pairs.txt, the single pair "a.txt b.txt".
class TerminalTest : public TwinfoldTest {
 protected:
  void SetUp() override;

  // Writes bytes that show "garbage" over the screen, as a resize may leave
  // the last frame, and waits until the pane shows it: only a redraw can then
  // take it away.
  static void garble(const TmuxSession& s, const std::string& bytes);
  // A run of kLongPairs pairs of missing files, started with Enter; back
  // once some pairs are done, most still to come.
  std::unique_ptr<TmuxSession> start_long_run(bool job_control = false, bool log_output = false);
  // Waits for the end screen of the run of "a.txt b.txt", answers it, and
  // sees the closing screen and the terminal as it was.
  void finish_one_copy(TmuxSession& s);
  // Waits for the end screen of the long run, answers it, and sees the run
  // end with status 1 and the terminal as it was.
  void finish_long_run(TmuxSession& s);
};

}  // namespace e2e

#endif  // TWINFOLD_TESTS_TERMINAL_E2E_H_
