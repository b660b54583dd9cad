// The prompts in a real terminal: the start screen and what the first key
// does, runs without records and the closing prompt, keys from a pipe.
#include <gtest/gtest.h>

#include <ctime>
#include <ostream>
#include <string>
#include <vector>

#include "twinfold_e2e.h"

namespace e2e {
namespace {

using RunTest = TwinfoldTest;

// ---- The start screen and what the first key does

struct StartCase {
  const char* name;
  std::vector<std::string> args;
  std::string row11;
};
void PrintTo(const StartCase& c, std::ostream* os) {
  *os << c.name;
}

class StartScreenTest : public TwinfoldTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartScreenTest, ShowsTheControlPathVerbatim) {
  Screen seen;
  auto s = start_at_prompt(twinfold(GetParam().args), &seen);
  EXPECT_TRUE(is_start_screen(seen, GetParam().row11));
  s->send_keys("Escape");
  EXPECT_EQ(s->exit_status(), 0);
  EXPECT_FALSE(exists(dir / "rqx.rqx"));
}

INSTANTIATE_TEST_SUITE_P(
    Paths, StartScreenTest,
    ::testing::Values(
        StartCase{"plain", {"pairs.txt"}, "pairs.txt"},
        StartCase{"percent_signs", {"100%s%d.txt"}, "100%s%d.txt"},
        StartCase{"quotes_and_blanks", {"it's a \"pair\" list.txt"}, "it's a \"pair\" list.txt"},
        StartCase{"shell_words", {"$HOME `id` \\n.txt"}, "$HOME `id` \\n.txt"},
        StartCase{"accented_and_cyrillic",
                  {"\xc3\x9c"
                   "berflu\xc3\x9f-\xd0\x9f\xd1\x80\xd0\xb8.txt"},
                  "\xc3\x9c"
                  "berflu\xc3\x9f-\xd0\x9f\xd1\x80\xd0\xb8.txt"},
        StartCase{"absolute", {"/no/such/dir/pairs.txt"}, "/no/such/dir/pairs.txt"},
        StartCase{"options_first", {"--", "-pairs.txt"}, "-pairs.txt"},
        StartCase{"dash_name_as_path", {"./-pairs.txt"}, "./-pairs.txt"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunTest, ControlBytesInTheControlPathShowAsStandIns) {
  // ESC [ 2 J would clear the terminal, the OSC sequence ended by BEL would set
  // its title; then C0, DEL, a raw C1 CSI, an invalid byte, a UTF-8 C1 CSI,
  // an accented letter, backspace, CR and LF. Each control byte or character
  // of outside text is one stand-in cell; the letter is itself.
  const std::string path =
      "ctl\x1b[2J\x1b]0;pwned\x07-\x01\x7f\x9b\xff-\xc2\x9b-\xc3\xa9\b\r\n.txt";
  Screen seen;
  auto s = start_at_prompt(twinfold({path}), &seen);
  EXPECT_TRUE(is_start_screen(seen,
                              "ctl?[2J?]0;pwned?-???"
                              "?-?-????.txt",
                              true));
  EXPECT_NE(seen.row(11).find("-\xc3\xa9"), std::string::npos) << seen.dump();
  EXPECT_EQ(s->pane_title().find("pwned"), std::string::npos) << s->pane_title();
  s->send_keys("Escape");
  EXPECT_EQ(s->exit_status(), 0);
}

// A control path too long for rows 11 and 12 is cut in its middle there, so
// that the start screen does not scroll away.
TEST_F(RunTest, LongControlPathKeepsToRows11And12) {
  const std::string path = "lists/" + std::string(1500, 'c') + "/pairs.txt";
  Screen seen;
  auto s = start_at_prompt(twinfold({path}), &seen);
  EXPECT_EQ(seen.row(1), at(10, kStartTitle)) << seen.dump();
  EXPECT_EQ(seen.row(9), at(20, kStartPurpose)) << seen.dump();
  EXPECT_EQ(seen.row(11), at(8, "lists/" + std::string(67, 'c'))) << seen.dump();
  EXPECT_EQ(seen.row(12), std::string(69, 'c') + "\u2026/pairs.txt") << seen.dump();
  EXPECT_TRUE(rows_blank(seen, 13, 22));
  EXPECT_EQ(seen.row(23), at(10, kStartEnter)) << seen.dump();
  s->send_keys("Escape");
  EXPECT_EQ(s->exit_status(), 0);
}

struct DeclineCase {
  const char* name;
  const char* key;
  bool literal;
};
void PrintTo(const DeclineCase& c, std::ostream* os) {
  *os << c.name;
}

class DeclineTest : public TwinfoldTest, public ::testing::WithParamInterface<DeclineCase> {};

TEST_P(DeclineTest, AnyKeyButEnterEndsWithNothingTouched) {
  const std::string control = "a.txt b.txt\n";
  ASSERT_TRUE(write_file(dir / "pairs.txt", control));
  ASSERT_TRUE(write_file(dir / "a.txt", "A"));
  auto s = start_at_prompt(twinfold({"pairs.txt"}));
  const std::string title = s->pane_title();
  if (GetParam().literal)
    s->send_literal(GetParam().key);
  else
    s->send_keys(GetParam().key);
  // Escape alone is told from a key's sequence by a timeout; the end of the
  // program shows that the key was taken.
  EXPECT_EQ(s->exit_status(), 0);
  Screen after = s->screen();
  EXPECT_TRUE(is_start_screen_left(after, "pairs.txt"));
  EXPECT_FALSE(exists(dir / "rqx.rqx"));
  EXPECT_FALSE(exists(dir / "b.txt"));
  EXPECT_EQ(read_file(dir / "pairs.txt"), control);
  EXPECT_EQ(read_file(dir / "a.txt"), "A");
  EXPECT_EQ(s->stty_before(), s->stty_after()) << "terminal mode not restored";
  EXPECT_EQ(s->unread_input(), "") << "key bytes left for the shell";
  EXPECT_EQ(s->pane_title(), title);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, DeclineTest,
    ::testing::Values(DeclineCase{"Escape", "Escape", false}, DeclineCase{"letter", "q", true},
                      // keys typed ahead after the one taken must not reach the shell
                      DeclineCase{"letter_and_type_ahead", "qzz\r", true},
                      DeclineCase{"Space", "Space", false}, DeclineCase{"CtrlC", "C-c", false},
                      DeclineCase{"F1", "F1", false}, DeclineCase{"Up", "Up", false},
                      DeclineCase{"F12", "F12", false}, DeclineCase{"Tab", "Tab", false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Runs without records and the closing prompt

struct EmptyCase {
  const char* name;
  std::string control;
  const char* key;  // at the closing prompt
  bool literal;
};
void PrintTo(const EmptyCase& c, std::ostream* os) {
  *os << c.name;
}

class EmptyControlTest : public TwinfoldTest, public ::testing::WithParamInterface<EmptyCase> {};

TEST_P(EmptyControlTest, ShowsOnlyTheClosingPromptThenTheClosingScreen) {
  const EmptyCase& c = GetParam();
  ASSERT_TRUE(write_file(dir / "pairs.txt", c.control));
  auto s = start_at_prompt(twinfold({"pairs.txt"}));
  Screen prompt;
  run_to_closing_prompt(*s, &prompt);
  EXPECT_TRUE(is_bare_closing_prompt(prompt));
  if (c.literal)
    s->send_literal(c.key);
  else
    s->send_keys(c.key);
  Screen closing;
  EXPECT_TRUE(s->wait_for([](const Screen& sc) { return bool(is_closing_screen(sc)); }, &closing))
      << is_closing_screen(closing).message();
  EXPECT_EQ(s->exit_status(), 0);
  EXPECT_TRUE(exists(dir / "pairs.txt"));
  EXPECT_EQ(read_file(dir / "pairs.txt"), c.control);
  EXPECT_FALSE(exists(dir / "rqx.rqx"));
  EXPECT_EQ(s->stty_before(), s->stty_after()) << "terminal mode not restored";
  EXPECT_EQ(s->unread_input(), "") << "key bytes left for the shell";
}

INSTANTIATE_TEST_SUITE_P(Keys, EmptyControlTest,
                         ::testing::Values(EmptyCase{"Enter", "", "Enter", false},
                                           EmptyCase{"Escape", "", "Escape", false},
                                           EmptyCase{"letter", "", "x", true},
                                           EmptyCase{"letter_and_type_ahead", "", "xzz\r", true},
                                           EmptyCase{"F1", "", "F1", false},
                                           EmptyCase{"CtrlC", "", "C-c", false},
                                           EmptyCase{"text_after_ctrl_z",
                                                     "\x1a"
                                                     "a.txt b.txt\r\n",
                                                     "Space", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Unattended runs

// same.txt's time, an even second: its stamp text is exact.
constexpr time_t kSameTime = 1700000000;

struct PipeCase {
  const char* name;
  std::string input;
  bool runs;
};
void PrintTo(const PipeCase& c, std::ostream* os) {
  *os << c.name;
}

class PipedKeysTest : public TwinfoldTest, public ::testing::WithParamInterface<PipeCase> {};

TEST_P(PipedKeysTest, KeysFromAPipe) {
  const PipeCase& c = GetParam();
  ASSERT_TRUE(make_file(dir / "same.txt", "one file, both sides\n", kSameTime));
  const std::string control = "same.txt same.txt\n";
  ASSERT_TRUE(write_file(dir / "pairs.txt", control));
  Launch l = twinfold({"pairs.txt"});
  l.piped_input = c.input;
  auto s = start(l);
  EXPECT_EQ(s->exit_status(), 0);
  Screen seen = s->screen();
  if (c.runs) {
    EXPECT_TRUE(is_closing_screen(seen));
    EXPECT_EQ(read_file(dir / "pairs.txt"),
              settled_line("same.txt", "same.txt", stamp_text(kSameTime), 21));
  } else {
    EXPECT_TRUE(is_start_screen_left(seen, "pairs.txt"));
    EXPECT_EQ(read_file(dir / "pairs.txt"), control);
  }
  EXPECT_FALSE(exists(dir / "rqx.rqx"));
  EXPECT_EQ(s->stty_before(), s->stty_after()) << "terminal mode not restored";
}

INSTANTIATE_TEST_SUITE_P(Inputs, PipedKeysTest,
                         ::testing::Values(PipeCase{"two_line_feeds", "\n\n", true},
                                           PipeCase{"two_carriage_returns", "\r\r", true},
                                           PipeCase{"input_ends_at_closing_prompt", "\n", true},
                                           PipeCase{"no_input", "", false},
                                           PipeCase{"a_letter", "y\n", false},
                                           PipeCase{"escape", "\x1b\n", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
