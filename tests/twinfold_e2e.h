// What twinfold's screens and files should look like, for the end-to-end tests.
#ifndef TWINFOLD_TESTS_TWINFOLD_E2E_H_
#define TWINFOLD_TESTS_TWINFOLD_E2E_H_

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tmux_session.h"
#include "tmux_test.h"

namespace e2e {

inline const std::string kStartTitle = "TWINFOLD              Release 1.0";
inline const std::string kStartPurpose = "Will keep files in sync based on the control file";
inline const std::string kStartEnter = "Press enter to continue";
inline const std::string kStartEscape = "Escape to exit";
inline const std::string kClosingPrompt = "Press any key to continue";
inline const std::string kClosingTitle = "TWINFOLD Release 1.0";

// A modification time for test files, an odd second: its stamp text rounds
// it down to the even one.
constexpr time_t kBase = 1700000001;

// Text with every character but printable ASCII written as '?': a UTF-8
// character (C1 controls included) as one, every byte that is not valid UTF-8
// as one more. A captured row and the bytes it shows then compare equal when
// each control byte or character came out as one visible stand-in cell.
std::string visible(std::string_view bytes);

// The start screen with row 11 showing row11 (the row passed through
// visible() first when through_visible is set).
::testing::AssertionResult is_start_screen(const Screen& s, std::string_view row11,
                                           bool through_visible = false);
// The start screen as the program leaves it when it ends there: the cursor
// at column 1 of row 25, below its text, where the shell's prompt goes.
::testing::AssertionResult is_start_screen_left(const Screen& s, std::string_view row11);
// The closing screen: its title on row 6, the maker's lines from row 7 at
// column 1, the run's summary two rows below them at column 1 (and the
// not-replaced notice after it, when there is one), the record below it when
// there is one (see record_below), nothing else, the cursor at column 1
// below the last line.
::testing::AssertionResult is_closing_screen(const Screen& s);
// The record a run whose standard error is the screen prints below its last
// screen, if it prints one: after the row *last, a blank row, then lines that
// begin "twinfold: ", the last of them the summary; *last becomes its row.
::testing::AssertionResult record_below(const Screen& s, int* last, std::string_view summary);
// The closing screen a program that has ended left, with the record below it:
// where the record scrolled it, its rows taken back from the pane's history,
// as many rows as reach the cursor.
Screen closing_screen_of(const TmuxSession& s);
// The closing prompt, the run's summary and nothing else on the cleared screen.
::testing::AssertionResult is_bare_closing_prompt(const Screen& s);
// A summary of a run on row from column col ("3 pairs: 1 copied, 1 in step,
// 1 not settled"); when counts are given, its numbers in that order.
::testing::AssertionResult is_summary_at(const Screen& s, int row, int col,
                                         std::optional<std::vector<long long>> counts = {});
// The summary before the closing prompt on row 20 from column 10: its numbers
// are, in order, the pairs, those copied, those in step and those reported.
::testing::AssertionResult is_summary(const Screen& s, long long pairs, long long copied,
                                      long long in_step, long long reported);
// Row 24 holds the closing prompt and the cursor stands just after it.
bool at_closing_prompt(const Screen& s);
// Rows from..to (1-based) are blank.
::testing::AssertionResult rows_blank(const Screen& s, int from, int to);

// got and want byte for byte; on a difference, where it begins and a few
// bytes of each there, not the whole texts (control files may be megabytes).
::testing::AssertionResult same_bytes(const std::string& got, const std::string& want);

// The settled control line as the work file holds it: paths to 50, size to 10, CR LF.
std::string settled_line(std::string_view a, std::string_view b, std::string_view stamp,
                         long long size);
// The stamp text of a modification time in seconds: local time, seconds
// rounded down to even.
std::string stamp_text(time_t t);
// t with its seconds rounded down to even in local time, as a copy is stamped.
time_t even_seconds(time_t t);

// The name of the work file a run put aside in dir ("rqx.rqx." and its
// time), or "" when there is none.
std::string put_aside_name(const std::string& dir);

// A launch of the program under test.
Launch twinfold(std::vector<std::string> args);

// The end-to-end fixture for twinfold: start it, wait for its prompts.
class TwinfoldTest : public TmuxTest {
 protected:
  // Starts twinfold in the test directory and waits until the start screen is
  // shown and the program reads keys.
  std::unique_ptr<TmuxSession> start_at_prompt(const Launch& launch, Screen* seen = nullptr);
  // Enter at the start prompt, then waits for the closing prompt and raw mode.
  void run_to_closing_prompt(TmuxSession& s, Screen* seen);
  // A whole interactive run: start, Enter, closing prompt, Enter, exit. The
  // screen at the closing prompt goes to *at_prompt; the exit status is returned.
  int full_run(const Launch& launch, Screen* at_prompt = nullptr);
  // twinfold args in the test's directory, without a terminal.
  Spawned twinfold_in_dir(std::vector<std::string> args) const {
    args.insert(args.begin(), TWINFOLD_BINARY);
    return spawn(args, {.cwd = dir.path()});
  }
};

// A directory of pairs in pairs.txt: one to copy, one in step, one that
// cannot be settled.
class MixedPairsTest : public TwinfoldTest {
 protected:
  void SetUp() override;
  static constexpr const char* kControl = "new.txt old.txt\nsame_a same_b\ngone1 gone2\n";
};

}  // namespace e2e

#endif  // TWINFOLD_TESTS_TWINFOLD_E2E_H_
