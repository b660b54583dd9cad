/*
 * Compares captured terminal screens, row by row, with the layouts twinfold should draw, builds
 * the text its files should hold, and drives the program from start prompt to exit. The screen
 * checks return an AssertionResult whose failure message carries a dump of the screen, and the
 * larger ones are built from the smaller, so the first mismatch is what gets reported. A full run
 * goes through the start prompt, the closing prompt and the exit in that order, waiting at both
 * prompts for raw mode before the next key. Rows and columns count from 1, while the strings
 * behind them count from 0.
 */
#include "twinfold_e2e.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace e2e {
namespace {

// Length of the valid UTF-8 sequence at the start of s, or 0.
size_t utf8_length(std::string_view s) {
  // The cast keeps bytes from 0x80 up from comparing as negative where char is signed. Since
  // byte(0) is read before any size check, s must not be empty.
  auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = byte(0);
  size_t n = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    // After 0xE0 a second byte below 0xA0 would be an overlong form; after 0xED one above 0x9F
    // would encode a surrogate.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    // The same for four bytes: 0xF0 needs 0x90 or more to avoid an overlong form, and 0xF4 at most
    // 0x8F to stay within U+10FFFF.
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of s counts as invalid, and the bytes read below are known to
  // exist.
  if (s.size() < n) return 0;
  if (byte(1) < lo || byte(1) > hi) return 0;
  for (size_t i = 2; i < n; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return n;
}

std::string row_text(const Screen& s) {
  return "\n" + s.dump();
}

}  // namespace

std::string visible(std::string_view bytes) {
  std::string out;
  while (!bytes.empty()) {
    unsigned char c = static_cast<unsigned char>(bytes[0]);
    if (c < 0x80) {
      out += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
      bytes.remove_prefix(1);
      continue;
    }
    size_t n = utf8_length(bytes);
    out += '?';
    // An invalid lead byte is dropped alone, so the loop moves on each time and picks up again at
    // the next byte.
    bytes.remove_prefix(n == 0 ? 1 : n);
  }
  return out;
}

::testing::AssertionResult rows_blank(const Screen& s, int from, int to) {
  // An empty range (from greater than to) succeeds, which callers rely on when their last used row
  // is the bottom one.
  for (int r = from; r <= to; ++r) {
    if (!s.row(r).empty())
      return ::testing::AssertionFailure() << "row " << r << " is not blank" << row_text(s);
  }
  return ::testing::AssertionSuccess();
}

namespace {

// The start screen's rows, and the cursor at row, col.
::testing::AssertionResult start_screen_with_cursor(const Screen& s, std::string_view row11,
                                                    bool through_visible, int row, int col) {
  auto fail = [&](int r, const std::string& want) {
    return ::testing::AssertionFailure() << "row " << r << " is \"" << s.row(r) << "\", expected \""
                                         << want << "\"" << row_text(s);
  };
  const std::vector<std::pair<int, std::string>> fixed = {{1, at(10, kStartTitle)},
                                                          {9, at(20, kStartPurpose)},
                                                          {23, at(10, kStartEnter)},
                                                          {24, at(10, kStartEscape)}};
  for (const auto& [r, want] : fixed) {
    if (s.row(r) != want) return fail(r, want);
  }
  std::string shown = through_visible ? visible(s.row(11)) : s.row(11);
  std::string want11 = at(8, row11);
  if (shown != want11) return fail(11, want11);
  // The maker's lines: wording free, but one per row from column 10.
  for (int r = 3; r <= 6; ++r) {
    const std::string& row = s.row(r);
    // The length test comes first because row[9], column 10, is read last.
    if (row.size() < 10 || row.compare(0, 9, std::string(9, ' ')) != 0 || row[9] == ' ')
      return ::testing::AssertionFailure()
             << "row " << r << " should hold a maker's line from column 10" << row_text(s);
  }
  // These are the rows from 1 to 25 that no check above covers; with the rows from 26 down, the
  // whole screen is accounted for.
  for (int r : {2, 7, 8, 10, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 25}) {
    if (!s.row(r).empty()) return fail(r, "");
  }
  auto below = rows_blank(s, 26, static_cast<int>(s.rows.size()));
  if (!below) return below;
  if (s.cursor_row != row || s.cursor_col != col)
    return ::testing::AssertionFailure()
           << "the cursor should be at row " << row << ", column " << col << row_text(s);
  return ::testing::AssertionSuccess();
}

}  // namespace

::testing::AssertionResult record_below(const Screen& s, int* last, std::string_view summary) {
  const int rows = static_cast<int>(s.rows.size());
  // The length test keeps the row lookups on the screen. Without a record *last stays as it was,
  // so the caller's later checks start right below its own text.
  if (*last + 2 > rows || !s.row(*last + 1).empty() || !s.row(*last + 2).starts_with("twinfold: "))
    return ::testing::AssertionSuccess();  // no record: a run with nothing to list
  // The record runs to the row before the next blank one: with *last at 12 and text on rows 14 to
  // 16, end becomes 16.
  int end = *last + 2;
  while (end < rows && !s.row(end + 1).empty()) ++end;
  if (s.row(end) != "twinfold: " + std::string(summary))
    return ::testing::AssertionFailure()
           << "the record should end on row " << end << " with the summary \"" << summary << "\""
           << row_text(s);
  *last = end;
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult is_start_screen(const Screen& s, std::string_view row11,
                                           bool through_visible) {
  // "Escape to exit" is 14 characters from column 10, so the cursor waits at column 24.
  return start_screen_with_cursor(s, row11, through_visible, 24, 24);
}

::testing::AssertionResult is_start_screen_left(const Screen& s, std::string_view row11) {
  return start_screen_with_cursor(s, row11, false, 25, 1);
}

::testing::AssertionResult is_closing_screen(const Screen& s) {
  auto r = rows_blank(s, 1, 5);
  if (!r) return r;
  if (s.row(6) != kClosingTitle)
    return ::testing::AssertionFailure()
           << "row 6 should be \"" << kClosingTitle << "\"" << row_text(s);
  // From here on, last is the lowest row already accounted for; each step below moves it down, and
  // what remains under it must be blank.
  int last = 6;
  while (last < static_cast<int>(s.rows.size()) && !s.row(last + 1).empty()) {
    if (s.row(last + 1)[0] == ' ')
      return ::testing::AssertionFailure()
             << "row " << last + 1 << " should start at column 1" << row_text(s);
    ++last;
  }
  if (last == 6)
    return ::testing::AssertionFailure() << "no maker's line below the title" << row_text(s);
  // The run's summary two rows below, then the not-replaced notice or a late signal's.
  const int summary = last + 2;
  if (!s.row(last + 1).empty() || !is_summary_at(s, summary, 1))
    return ::testing::AssertionFailure()
           << "the run's summary should stand on row " << summary << row_text(s);
  last = summary;
  // The notice is counted as two rows and a signal line as one. Both tests look at the same row,
  // so at most one of them applies.
  if (s.row(summary + 1).starts_with("Control file not replaced (")) last = summary + 2;
  // A signal that came once the run was complete.
  if (s.row(summary + 1).starts_with("Signal ")) last = summary + 1;
  // The record must end by repeating the summary shown on the screen, so that row's own text is
  // passed as the expected one. This has to follow the notice and signal steps, which settle where
  // the record may begin.
  r = record_below(s, &last, s.row(summary));
  if (!r) return r;
  r = rows_blank(s, last + 1, static_cast<int>(s.rows.size()));
  if (!r) return r;
  if (s.cursor_row != last + 1 || s.cursor_col != 1)
    return ::testing::AssertionFailure()
           << "the cursor should be at row " << last + 1 << ", column 1" << row_text(s);
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult is_summary_at(const Screen& s, int row_number, int col,
                                         std::optional<std::vector<long long>> counts) {
  const std::string& row = s.row(row_number);
  const std::string indent(static_cast<size_t>(col - 1), ' ');
  // The text must start exactly at col: blanks before it, and a character other than a blank on
  // it.
  if (row.size() < indent.size() + 1 || row.compare(0, indent.size(), indent) != 0 ||
      row[indent.size()] == ' ')
    return ::testing::AssertionFailure()
           << "no summary on row " << row_number << " from column " << col << row_text(s);
  std::vector<long long> numbers;
  std::string words;  // the row with every number as '#'
  // Splits the row into wording and numbers: "3 pairs: 1 copied, 1 in step, 1 not settled" gives
  // "# pairs: # copied, # in step, # not settled" and {3, 1, 1, 1}.
  for (size_t i = indent.size(); i < row.size();) {
    if (std::isdigit(static_cast<unsigned char>(row[i])) == 0) {
      words += row[i++];
      continue;
    }
    size_t end = row.find_first_not_of("0123456789", i);
    if (end == std::string::npos) end = row.size();
    numbers.push_back(std::stoll(row.substr(i, end - i)));
    words += '#';
    i = end;
  }
  // Only a first number of exactly 1 takes the singular "pair"; 0 takes the plural.
  const bool one = numbers.size() == 4 && numbers[0] == 1;
  const std::string want_words =
      std::string(one ? "# pair" : "# pairs") + ": # copied, # in step, # not settled";
  if (words != want_words)
    return ::testing::AssertionFailure()
           << "row " << row_number << " is no summary: \"" << row << "\"" << row_text(s);
  // The wording has matched, so numbers holds four values. counts must hold four as well, since
  // the message reads each of them.
  if (counts && numbers != *counts)
    return ::testing::AssertionFailure()
           << "the summary should count " << (*counts)[0] << " pairs, " << (*counts)[1]
           << " copied, " << (*counts)[2] << " in step, " << (*counts)[3] << " reported"
           << row_text(s);
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult is_summary(const Screen& s, long long pairs, long long copied,
                                      long long in_step, long long reported) {
  return is_summary_at(s, 20, 10, std::vector<long long>{pairs, copied, in_step, reported});
}

::testing::AssertionResult is_bare_closing_prompt(const Screen& s) {
  auto r = rows_blank(s, 1, 19);
  if (!r) return r;
  // Fits only a run that had no pairs, as all four counts must be 0.
  r = is_summary(s, 0, 0, 0, 0);
  if (!r) return r;
  r = rows_blank(s, 21, 23);
  if (!r) return r;
  if (s.row(24) != at(10, kClosingPrompt))
    return ::testing::AssertionFailure() << "row 24 should hold the closing prompt" << row_text(s);
  r = rows_blank(s, 25, static_cast<int>(s.rows.size()));
  if (!r) return r;
  // The prompt is 25 characters from column 10, which puts the cursor at column 35.
  if (s.cursor_row != 24 || s.cursor_col != 35)
    return ::testing::AssertionFailure() << "the cursor should follow the prompt" << row_text(s);
  return ::testing::AssertionSuccess();
}

bool at_closing_prompt(const Screen& s) {
  return s.row(24) == at(10, kClosingPrompt);
}

::testing::AssertionResult same_bytes(const std::string& got, const std::string& want) {
  // The four-iterator form stops at the shorter text's end, so when one is a prefix of the other
  // the difference is reported at the shorter length.
  const auto [g, w] = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
  if (g == got.end() && w == want.end()) return ::testing::AssertionSuccess();
  const size_t at = static_cast<size_t>(g - got.begin());
  // Shows up to 40 bytes of context before the difference: one at byte 100 gives an excerpt of
  // bytes 60 to 179.
  const size_t from = at < 40 ? 0 : at - 40;
  auto excerpt = [&](const std::string& s) {
    return ::testing::PrintToString(s.substr(std::min(from, s.size()), 120));
  };
  return ::testing::AssertionFailure()
         << got.size() << " bytes against " << want.size() << " expected, first difference at byte "
         << at << "\n  got  from byte " << from << ": " << excerpt(got) << "\n  want from byte "
         << from << ": " << excerpt(want);
}

std::string settled_line(std::string_view a, std::string_view b, std::string_view stamp,
                         long long size) {
  char buf[2048];
  // The precisions are needed because a string_view has no terminating null. Width 50 only pads,
  // so a longer path is kept whole and pushes the later fields right.
  std::snprintf(buf, sizeof buf, "%-50.*s %-50.*s %.*s %10lld\r\n", static_cast<int>(a.size()),
                a.data(), static_cast<int>(b.size()), b.data(), static_cast<int>(stamp.size()),
                stamp.data(), size);
  return buf;
}

std::string stamp_text(time_t t) {
  struct tm tm {};
  localtime_r(&t, &tm);
  char buf[64];
  // Second 21 is written as 20. Dropping the odd second never changes the minute, so the other
  // fields stand.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec - tm.tm_sec % 2);
  return buf;
}

time_t even_seconds(time_t t) {
  struct tm tm {};
  localtime_r(&t, &tm);
  return t - tm.tm_sec % 2;
}

Launch twinfold(std::vector<std::string> args) {
  Launch l;
  l.program = TWINFOLD_BINARY;
  l.args = std::move(args);
  return l;
}

std::unique_ptr<TmuxSession> TwinfoldTest::start_at_prompt(const Launch& launch, Screen* seen) {
  auto s = start(launch);
  Screen last;
  // Waits for the cursor as well as the text, since the last row may be drawn before the cursor
  // has settled.
  bool shown = s->wait_for(
      [](const Screen& sc) {
        return sc.row(24) == at(10, kStartEscape) && sc.cursor_row == 24 && sc.cursor_col == 24;
      },
      &last);
  // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value;
  // the session is returned even after a failure.
  EXPECT_TRUE(shown) << "no start screen" << row_text(last);
  EXPECT_TRUE(s->wait_raw_mode()) << "the program does not read keys in raw mode";
  if (seen != nullptr) *seen = last;
  return s;
}

void TwinfoldTest::run_to_closing_prompt(TmuxSession& s, Screen* seen) {
  s.send_keys("Enter");
  Screen last;
  EXPECT_TRUE(s.wait_for(at_closing_prompt, &last)) << "no closing prompt" << row_text(last);
  // Checked again here so that the caller's next key is sent only after the program reads keys in
  // raw mode.
  EXPECT_TRUE(s.wait_raw_mode());
  if (seen != nullptr) *seen = last;
}

Screen closing_screen_of(const TmuxSession& s) {
  const Screen seen = s.screen();
  std::vector<std::string> all = s.history();
  const size_t scrolled = all.size();
  all.insert(all.end(), seen.rows.begin(), seen.rows.end());
  // Index of the cursor's row in history and screen joined: with 8 rows scrolled off and the
  // cursor on row 20, it is 27.
  const size_t cursor = scrolled + static_cast<size_t>(seen.cursor_row) - 1;
  // Searching upward from the cursor finds the latest closing title, not one left higher up in the
  // history.
  size_t title = std::min(cursor, all.size() - 1);
  while (title > 0 && all[title] != kClosingTitle) --title;
  // title is 0 when the search found nothing; testing it against 5 first also keeps the unsigned
  // subtraction from wrapping.
  if (title < 5 || title - 5 >= scrolled) return seen;  // its screen is in sight, or none is
  Screen whole;
  // The title belongs on row 6, so its screen begins five rows above. The result may be taller
  // than kRows when the record carries the cursor further down.
  const size_t top = title - 5;
  whole.rows.assign(all.begin() + static_cast<long>(top),
                    all.begin() + static_cast<long>(std::max(top + kRows, cursor + 1)));
  whole.cursor_row = static_cast<int>(cursor - top) + 1;
  whole.cursor_col = seen.cursor_col;
  return whole;
}

int TwinfoldTest::full_run(const Launch& launch, Screen* at_prompt) {
  auto s = start_at_prompt(launch);
  run_to_closing_prompt(*s, at_prompt);
  s->send_keys("Enter");
  // The exit is waited for before the screen is read, so that what the program prints at its end
  // is included.
  auto status = s->exit_status();
  const Screen last = closing_screen_of(*s);
  EXPECT_TRUE(is_closing_screen(last)) << is_closing_screen(last).message();
  EXPECT_TRUE(status.has_value()) << "the program did not end";
  EXPECT_EQ(s->stty_before(), s->stty_after()) << "terminal mode not restored";
  // -1 stands for a program that did not end, which the check above has already reported.
  return status.value_or(-1);
}

void MixedPairsTest::SetUp() {
  TwinfoldTest::SetUp();
  // The first pair differs by 100 seconds, the second matches in content and time, and gone1 and
  // gone2 are deliberately not created.
  ASSERT_TRUE(make_file(dir / "new.txt", "newer", kBase + 100));
  ASSERT_TRUE(make_file(dir / "old.txt", "old", kBase));
  ASSERT_TRUE(make_file(dir / "same_a", "same", kBase));
  ASSERT_TRUE(make_file(dir / "same_b", "same", kBase));
  ASSERT_TRUE(write_file(dir / "pairs.txt", kControl));
}

std::string put_aside_name(const std::string& dir) {
  for (const std::string& name : names_in(dir)) {
    // rfind from position 0 tests only the start of the name. The final dot keeps a plain
    // "rqx.rqx" from matching.
    if (name.rfind("rqx.rqx.", 0) == 0) return name;
  }
  return "";
}

}  // namespace e2e
