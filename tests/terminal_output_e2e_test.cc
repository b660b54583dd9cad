// The bytes that reach the terminal: only ASCII under a locale that is not
// UTF-8, no escape sequence without cursor addressing (TERM=dumb), and a
// bounded number for a long run.
#include <gtest/gtest.h>
#include <locale.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "terminal_e2e.h"

namespace e2e {
namespace {

bool only_ascii(const std::string& bytes) {
  return std::all_of(bytes.begin(), bytes.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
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
// many pairs pass and with a resize in the middle. The record below the
// closing screen then lists each unsettled pair once, as plain lines.
TEST_F(TerminalTest, LongRunSendsBoundedBytes) {
  auto s = start_long_run(false, true);
  s->resize(30, 100);
  s->resize(kRows, kCols);
  finish_long_run(*s);
  const std::optional<std::string> log = s->output_log();
  ASSERT_TRUE(log.has_value()) << "the output log did not end";
  // The terminal's own output mode sends each line end as CR LF.
  const size_t record = log->find("\r\ntwinfold: m_1 n_1: both files are missing\r\n");
  ASSERT_NE(record, std::string::npos) << "no record after the screens";
  RecordProperty("bytes_to_the_terminal", static_cast<int>(record));
  std::printf("bytes sent to the terminal for %d pairs: %zu, then the record: %zu\n", kLongPairs,
              record, log->size() - record);
  EXPECT_LT(record, size_t{1} << 20);
  const std::string lines = log->substr(record + 2);
  size_t count = 0;
  for (size_t at = 0; (at = lines.find("twinfold: m_", at)) != std::string::npos; ++at) ++count;
  EXPECT_EQ(count, size_t{kLongPairs});
  EXPECT_TRUE(lines.ends_with("twinfold: " + std::to_string(kLongPairs) +
                              " pairs: 0 copied, 0 in step, " + std::to_string(kLongPairs) +
                              " not settled\r\n"))
      << lines.substr(lines.size() - std::min(lines.size(), size_t{200}));
  EXPECT_EQ(lines.find('\x1b'), std::string::npos) << "the record holds an escape sequence";
}

// A run that lasts shows on row 10 from column 10 how many of its pairs it
// has visited, counted up front, growing; the end screen shows it no more.
TEST_F(TerminalTest, LongRunShowsItsOverallProgressOnRowTen) {
  auto s = start_long_run();
  const std::string total = " of 200 000 pairs";
  const auto visited = [&](const Screen& sc) -> long {
    const std::string& row = sc.row(10);
    if (!row.starts_with(std::string(9, ' ')) || !row.ends_with(total)) return -1;
    std::string digits;
    for (const char c : row.substr(9, row.size() - 9 - total.size())) {
      if (c != ' ') digits += c;
    }
    return digits.empty() ? -1 : std::stol(digits);
  };
  Screen first, later;
  EXPECT_TRUE(s->wait_for([&](const Screen& sc) { return visited(sc) > 0; }, &first, kLongRun))
      << first.dump();
  EXPECT_TRUE(
      s->wait_for([&](const Screen& sc) { return visited(sc) > visited(first); }, &later, kLongRun))
      << later.dump();
  EXPECT_LE(visited(later), 200000);
  // Past pair 2000 by then (row 6 showed it), parted in thousands.
  EXPECT_GE(visited(later), 2000);
  EXPECT_TRUE(
      std::regex_match(later.row(10), std::regex(R"( {9}\d{1,3}( \d{3})+ of 200 000 pairs)")))
      << later.dump();
  finish_long_run(*s);  // its end screen holds nothing on row 10
}

// A control file too large to count first (over 32 MiB) shows the count so
// far. Standard error goes to a file: the record of these pairs would be
// another 40 MB for the terminal.
TEST_F(TerminalTest, LargeControlFileShowsTheCountSoFar) {
  std::string control;
  const std::string name(120, 'p');
  for (int i = 0; control.size() <= (size_t{33} << 20); ++i) {
    control += name + std::to_string(i) + " q\n";
  }
  ASSERT_TRUE(write_file(dir / "big.txt", control));
  Launch l = twinfold({"big.txt"});
  l.setup = "exec 2>err.txt";
  auto s = start_at_prompt(l);
  s->send_keys("Enter");
  Screen seen;
  EXPECT_TRUE(s->wait_for(
      [](const Screen& sc) {
        return std::regex_match(sc.row(10), std::regex(R"( {9}\d{1,3}( \d{3})* pairs so far)"));
      },
      &seen, kLongRun))
      << seen.dump();
  EXPECT_TRUE(s->wait_for(at_closing_prompt, &seen, kLongRun)) << seen.dump();
  EXPECT_TRUE(rows_blank(seen, 10, 10)) << seen.dump();
  EXPECT_TRUE(s->wait_raw_mode());
  s->send_keys("Enter");
  EXPECT_EQ(s->exit_status(kLongRun), 1);
}

}  // namespace
}  // namespace e2e
