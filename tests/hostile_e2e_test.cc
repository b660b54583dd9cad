// Hostile input: control files of random bytes, NULs, Ctrl-Z, huge lines and
// no line ends; file names with control bytes and escape sequences; one file
// under two names, one target named twice, and pairs that name the run's own
// files. Every line comes back, every file is whole, the terminal untouched.
#include <gtest/gtest.h>
#include <linux/limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "twinfold_e2e.h"

namespace e2e {
namespace {

// The longest line the record holds: two of the host's longest paths and the
// other fields. A longer line is never settled.
constexpr size_t kRecordChars = 2 * PATH_MAX + 127;

// ---- Hostile control files

// Lines of the control files below that name real pairs: their text before
// any NUL, and the settled line the run must write for them. "src.txt
// dst_N.txt" also makes dst_N.txt.
constexpr std::string_view kSame = "same in step";
constexpr std::string_view kSource = "source of the copies";

std::string copy_line(int n) {
  return "src.txt dst_" + std::to_string(n) + ".txt";
}

std::map<std::string, std::string> settled_lines() {
  std::map<std::string, std::string> m;
  m["same.txt same.txt"] =
      settled_line("same.txt", "same.txt", stamp_text(kBase), static_cast<long long>(kSame.size()));
  for (int n = 0; n < 10; ++n) {
    m[copy_line(n)] = settled_line("src.txt", "dst_" + std::to_string(n) + ".txt",
                                   stamp_text(kBase + 100), static_cast<long long>(kSource.size()));
  }
  return m;
}

// What the run leaves of control: the text read under the PC conventions
// (carriage returns dropped, the text ended by Ctrl-Z), line by line, each
// settled line in its settled form, every other line as it was, with CR LF;
// then the Ctrl-Z and every byte after it as they were. A control file in
// which no line was settled stays as it was.
struct Expected {
  std::string control;
  bool any_unsettled = false;
  std::vector<std::string> made;  // copies the run makes
};

Expected expected_after(std::string_view control) {
  const std::map<std::string, std::string> settled = settled_lines();
  const size_t ctrl_z = std::min(control.find('\x1a'), control.size());
  std::string text;
  for (char c : control.substr(0, ctrl_z)) {
    if (c != '\r') text += c;
  }
  Expected e;
  bool any_settled = false;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    const bool line_feed = end != std::string::npos;
    if (!line_feed) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    const std::string key = line.substr(0, line.find('\0'));  // a NUL ends the text that is split
    const auto it = settled.find(key);
    if (it != settled.end() && line.size() + (line_feed ? 1 : 0) <= kRecordChars) {
      e.control += it->second;
      any_settled = true;
      const std::string target = key.substr(key.find(' ') + 1);
      if (target != "same.txt") e.made.push_back(target);
    } else {
      e.control += line + (line_feed ? "\r\n" : "");
      e.any_unsettled = true;
    }
  }
  e.control += control.substr(ctrl_z);
  if (!any_settled) e.control = control;
  return e;
}

// Bytes from a fixed seed, every value but Ctrl-Z, which would end the text.
std::string random_bytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string s;
  while (s.size() < n) {
    const int b = byte(gen);
    if (b != 0x1a) s += static_cast<char>(b);
  }
  return s;
}

// A literal with its NULs.
template <size_t N>
std::string bytes(const char (&text)[N]) {
  return std::string(text, N - 1);
}

std::string without(std::string s, char c) {
  std::erase(s, c);
  return s;
}

struct ControlCase {
  const char* name;
  std::string control;
};
void PrintTo(const ControlCase& c, std::ostream* os) {
  *os << c.name;
}

std::string random_with_pairs() {
  std::string s;
  for (int i = 0; i < 8; ++i) {
    s += random_bytes(25000, 4 + static_cast<unsigned>(i));
    s += "\nsame.txt same.txt\n" + copy_line(i) + "\n";
  }
  return s;
}

std::string hundred_thousand_lines() {
  std::string s;
  for (int i = 0; i < 100000; ++i) {
    s += "m_" + std::to_string(i) + " n_" + std::to_string(i) + "\n";
    if (i % 25000 == 0) s += "same.txt same.txt\n" + copy_line(i / 25000) + "\n";
  }
  return s;
}

const std::string k100k(100000, 'x');

class HostileControlTest : public ::testing::Test,
                           public ::testing::WithParamInterface<ControlCase> {};

TEST_P(HostileControlTest, EveryLineComesBackInOrderAndOnlySettledLinesChange) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  ASSERT_TRUE(make_file(dir / "same.txt", kSame, kBase));
  ASSERT_TRUE(make_file(dir / "src.txt", kSource, kBase + 100));
  const std::string& control = GetParam().control;
  ASSERT_TRUE(write_file(dir / "pairs.txt", control));
  const Expected want = expected_after(control);

  const Spawned r = spawn({TWINFOLD_BINARY, "pairs.txt"},
                          {.cwd = dir.path(), .input = "\n\n", .keep_output = false});

  EXPECT_EQ(r.status, want.any_unsettled ? 1 : 0) << r.err;
  EXPECT_TRUE(same_bytes(read_file(dir / "pairs.txt"), want.control));
  for (int n = 0; n < 10; ++n) {
    const std::string target = "dst_" + std::to_string(n) + ".txt";
    const bool made = std::find(want.made.begin(), want.made.end(), target) != want.made.end();
    if (made) {
      EXPECT_EQ(read_file(dir / target), kSource) << target;
    } else {
      EXPECT_FALSE(exists(dir / target)) << target << " made from a line the run must not act on";
    }
  }
  EXPECT_EQ(read_file(dir / "same.txt"), kSame);
  EXPECT_FALSE(exists(dir / "rqx.rqx"));
  EXPECT_TRUE(temp_copies(dir.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Files, HostileControlTest,
    ::testing::Values(
        ControlCase{"random_bytes", random_with_pairs()},
        ControlCase{"nuls", bytes("gone\0same.txt same.txt\n"
                                  "same.txt same.txt\0bytes after the NUL\n"
                                  "\0\0\0\n"
                                  "src.txt\0 dst_1.txt\n"
                                  "m1 n1\0\n") +
                                copy_line(2) + "\n"},
        ControlCase{"ctrl_z_in_the_middle", "same.txt same.txt\nm1 n1\n" + copy_line(1) +
                                                "\nm2\x1a n2\n" + copy_line(2) + "\n"},
        ControlCase{"ctrl_z_within_random_bytes", random_bytes(5000, 11) + "\n" + copy_line(1) +
                                                      "\n\x1a" + copy_line(2) + "\n" +
                                                      random_bytes(5000, 12)},
        ControlCase{"lines_of_100000_bytes",
                    k100k + "\n" +                                           // one word
                        "same.txt same.txt " + k100k + "\n" +                // a pair's start
                        bytes("same.txt same.txt\0") + k100k + "\n" +        // ... and a NUL
                        std::string(100000, '\r') + "same.txt same.txt\n" +  // short without CRs
                        without(random_bytes(100000, 5), '\n') + "\n" + copy_line(3) + "\n" +
                        std::string(50000, ' ') + "a " + k100k + "\n"},
        ControlCase{"hundred_thousand_lines", hundred_thousand_lines()},
        ControlCase{"blank_lines", std::string(100000, '\n') + copy_line(1) + "\n"},
        ControlCase{"no_line_feed_short", "m1 n1"},
        ControlCase{"no_line_feed_pair", "same.txt same.txt"},
        ControlCase{"no_line_feed_copy", copy_line(4)},
        ControlCase{"no_line_feed_long", without(random_bytes(100000, 6), '\n')},
        ControlCase{"only_carriage_returns", std::string(1000, '\r')},
        ControlCase{"carriage_returns_as_line_ends",
                    "m1 n1\rm2 n2\r" + copy_line(5) + "\rsame.txt\r same.txt\r"},
        ControlCase{"carriage_returns_inside_a_pair",
                    "same.txt\r \rsame.txt\r\r\n\r" + copy_line(6) + "\r\r"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Hostile file names

struct NameCase {
  const char* name;
  std::string path;   // file A; file B is the same with "~" after it
  std::string shown;  // what the screen shows of it, cell for cell
};
void PrintTo(const NameCase& c, std::ostream* os) {
  *os << c.name;
}

class HostileNameTest : public TwinfoldTest, public ::testing::WithParamInterface<NameCase> {};

// Each name is a pair that is copied, a pair that cannot be settled (its
// error line), and the control file's own name on the start screen.
TEST_P(HostileNameTest, IsSyncedLikeAnyNameAndShownAsHarmlessGlyphs) {
  const NameCase& c = GetParam();
  const std::string a = c.path;
  const std::string b = c.path + "~";
  const std::string control = c.path + ".list";
  const std::string content = "the content of " + std::string(c.name);
  ASSERT_TRUE(make_file(dir / a, content, kBase + 100));
  const std::string unsettled = "gone" + c.path + " x\n";
  ASSERT_TRUE(write_file(dir / control, unsettled + a + " " + b + "\n"));

  Screen start;
  // After "--", a control file's name that begins with '-' is no option.
  auto s = start_at_prompt(twinfold({"--", control}), &start);
  EXPECT_TRUE(is_start_screen(start, c.shown + ".list"));
  const std::string modes = s->terminal_modes();
  Screen prompt;
  run_to_closing_prompt(*s, &prompt);
  EXPECT_TRUE(rows_blank(prompt, 1, 4));
  EXPECT_EQ(prompt.row(5), at(10, "working on")) << prompt.dump();
  EXPECT_EQ(prompt.row(6), c.shown) << prompt.dump();
  EXPECT_EQ(prompt.row(7), c.shown + "~") << prompt.dump();
  EXPECT_TRUE(rows_blank(prompt, 8, 14));
  EXPECT_EQ(prompt.row(15), at(10, "error with gone" + c.shown + " x")) << prompt.dump();
  EXPECT_EQ(prompt.row(16), at(10, "both files are missing")) << prompt.dump();
  EXPECT_TRUE(rows_blank(prompt, 17, 19));
  EXPECT_TRUE(is_summary(prompt, 2, 1, 0, 1));
  EXPECT_TRUE(rows_blank(prompt, 21, 23));
  EXPECT_TRUE(at_closing_prompt(prompt)) << prompt.dump();
  EXPECT_EQ(prompt.cursor_row, 24);
  EXPECT_EQ(prompt.cursor_col, 35);
  // No attribute, title, bell or mode reached the terminal.
  EXPECT_EQ(s->tmux({"capture-pane", "-p", "-e", "-t", "t"}),
            s->tmux({"capture-pane", "-p", "-t", "t"}));
  EXPECT_EQ(s->terminal_modes(), modes);
  s->send_keys("Enter");
  EXPECT_EQ(s->exit_status(), 1);
  EXPECT_EQ(s->unread_input(), "") << "the terminal answered a name";

  EXPECT_EQ(read_file(dir / b), content);
  EXPECT_EQ(mtime_of(dir / b).tv_sec, kBase + 100);
  EXPECT_EQ(read_file(dir / control), "gone" + c.path + " x\r\n" +
                                          settled_line(a, b, stamp_text(kBase + 100),
                                                       static_cast<long long>(content.size())));
  std::vector<std::string> files = {a, b, control};
  std::sort(files.begin(), files.end());
  EXPECT_EQ(names_in(dir.path()), files);
}

INSTANTIATE_TEST_SUITE_P(
    Names, HostileNameTest,
    ::testing::Values(
        NameCase{"tab", "tab\there.txt", "tab\u2409here.txt"},
        NameCase{"utf8", "\u00dcbergr\u00f6\u00dfe-\u041f\u0440\u0438\u0432\u0435\u0442-\u03bb.txt",
                 "\u00dcbergr\u00f6\u00dfe-\u041f\u0440\u0438\u0432\u0435\u0442-\u03bb.txt"},
        NameCase{"invalid_utf8", "bad\xff\xfe\xc3(\xc0\xaf\xed\xa0\x80.txt",
                 "bad\ufffd\ufffd\ufffd(\ufffd\ufffd\ufffd\ufffd\ufffd.txt"},
        NameCase{"leading_dash", "--help", "--help"}, NameCase{"lone_dash", "-", "-"},
        NameCase{"csi", "csi\x1b[2J\x1b[31m\x1b[6n\x1b[?1049h.txt",
                 "csi\u241b[2J\u241b[31m\u241b[6n\u241b[?1049h.txt"},
        NameCase{"osc", "osc\x1b]0;pwned\x07\x1b]2;pwned\x1b\\.txt",
                 "osc\u241b]0;pwned\u2407\u241b]2;pwned\u241b\\.txt"},
        NameCase{"dcs", "dcs\x1bPtmux;\x1b\x1b]0;pwned\x07\x1b\\.txt",
                 "dcs\u241bPtmux;\u241b\u241b]0;pwned\u2407\u241b\\.txt"},
        NameCase{"backspaces_and_bells", "bs\b\b\bbell\x07\x07.txt",
                 "bs\u2408\u2408\u2408bell\u2407\u2407.txt"},
        NameCase{"c1_controls",
                 "c1\x9b"
                 "2J\xc2\x9b"
                 "2J\xc2\x9d"
                 "0;pwned\xc2\x9c.txt",
                 "c1\ufffd2J\ufffd2J\ufffd0;pwned\ufffd.txt"},
        NameCase{"shift_out_and_delete", "\x0e\x0fso\x7f.txt", "\u240e\u240fso\u2421.txt"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- One file under two names, one target named twice, the run's own files

using SameFileTest = TwinfoldTest;

TEST_F(SameFileTest, OneFileUnderTwoSpellingsIsInStepAndUntouched) {
  ASSERT_TRUE(make_file(dir / "x", "the only copy", kBase));
  ASSERT_EQ(mkdir((dir / "d").c_str(), 0755), 0);
  ASSERT_TRUE(make_file(dir / "d/y", "another file", kBase + 10));
  ASSERT_EQ(symlink("x", (dir / "link").c_str()), 0);
  ASSERT_EQ(symlink("d", (dir / "ldir").c_str()), 0);
  ASSERT_EQ(link((dir / "x").c_str(), (dir / "hard").c_str()), 0);
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"x", "./x"},     {"./x", "x"},  {"link", "x"}, {"x", "link"},     {"d/../x", "x"},
      {dir / "x", "x"}, {".//x", "x"}, {"x", "hard"}, {"d/y", "ldir/y"}, {"ldir/y", "d/y"}};
  std::string control;
  std::string expected;
  for (const auto& [a, b] : pairs) {
    control += a + " " + b + "\n";
    const bool y = a.ends_with("y");
    expected += settled_line(a, b, stamp_text(y ? kBase + 10 : kBase), y ? 12 : 13);
  }
  ASSERT_TRUE(write_file(dir / "pairs.txt", control));
  const struct stat x_before = stat_of(dir / "x");
  const struct stat y_before = stat_of(dir / "d/y");

  Screen prompt;
  EXPECT_EQ(full_run(twinfold({"pairs.txt"}), &prompt), 0);
  const long long n = static_cast<long long>(pairs.size());
  EXPECT_TRUE(is_summary(prompt, n, 0, n, 0));
  EXPECT_EQ(read_file(dir / "pairs.txt"), expected);
  for (const auto& [path, before] : {std::pair{"x", x_before}, std::pair{"d/y", y_before}}) {
    const struct stat now = stat_of(dir / path);
    EXPECT_EQ(now.st_ino, before.st_ino) << path << " was replaced";
    EXPECT_EQ(now.st_mtim.tv_sec, before.st_mtim.tv_sec) << path;
    EXPECT_EQ(now.st_ctim.tv_nsec, before.st_ctim.tv_nsec) << path << " was written";
  }
  EXPECT_EQ(read_file(dir / "x"), "the only copy");
  EXPECT_EQ(read_file(dir / "d/y"), "another file");
  EXPECT_TRUE(S_ISLNK(stat_of(dir / "link").st_mode));
  EXPECT_TRUE(temp_copies(dir.path()).empty());
  EXPECT_TRUE(temp_copies(dir / "d").empty());
}

TEST_F(SameFileTest, TargetNamedTwiceEndsWithTheNewestContentEverywhere) {
  ASSERT_TRUE(make_file(dir / "s1", "first source", kBase + 100));
  ASSERT_TRUE(make_file(dir / "s2", "second source, the newest", kBase + 200));
  ASSERT_TRUE(write_file(dir / "pairs.txt", "s1 t\ns2 t\ns1 t\n"));

  // The first line makes t from s1, the second finds s2 newer and copies it
  // over t, the third finds t newer than s1 (a new pair) and copies it back.
  Screen prompt;
  EXPECT_EQ(full_run(twinfold({"pairs.txt"}), &prompt), 0);
  EXPECT_TRUE(is_summary(prompt, 3, 3, 0, 0));
  const std::string newest = "second source, the newest";
  const std::string in_step = settled_line("s1", "t", stamp_text(kBase + 200), 25) +
                              settled_line("s2", "t", stamp_text(kBase + 200), 25) +
                              settled_line("s1", "t", stamp_text(kBase + 200), 25);
  EXPECT_EQ(read_file(dir / "pairs.txt"), settled_line("s1", "t", stamp_text(kBase + 100), 12) +
                                              settled_line("s2", "t", stamp_text(kBase + 200), 25) +
                                              settled_line("s1", "t", stamp_text(kBase + 200), 25));
  for (const char* f : {"s1", "s2", "t"}) EXPECT_EQ(read_file(dir / f), newest) << f;

  // The next run finds every pair in step, though the first line still
  // records s1's stamp before the copy.
  EXPECT_EQ(full_run(twinfold({"pairs.txt"}), &prompt), 0);
  EXPECT_TRUE(is_summary(prompt, 3, 0, 3, 0));
  EXPECT_EQ(read_file(dir / "pairs.txt"), in_step);
  for (const char* f : {"s1", "s2", "t"}) EXPECT_EQ(read_file(dir / f), newest) << f;
  EXPECT_TRUE(temp_copies(dir.path()).empty());
}

// The control file and the work file named as members of pairs, under their
// own names or others. Both change under the run: a copy over the work file
// would become the control file; a copy over the control file would be undone
// at the end of the run; either copied out would overwrite a file with half a
// run or with a control file that is always the newest. None of them is
// copied, in this run or the next; the pairs are reported.
TEST_F(SameFileTest, PairsThatNameTheRunsOwnFilesAreNeverCopied) {
  ASSERT_TRUE(make_file(dir / "notes.txt", "notes", kBase + 100));
  ASSERT_TRUE(make_file(dir / "list.txt", "a list newer than the control file", kBase + 100));
  ASSERT_TRUE(make_file(dir / "old-list.txt", "a list older than the control file", kBase - 100));
  ASSERT_EQ(symlink("pairs.txt", (dir / "control-link").c_str()), 0);
  const std::vector<std::string> lines = {
      "notes.txt rqx.rqx",       // the work file, newer, over notes.txt
      "./rqx.rqx notes.txt",     // ... under another name
      "rqx.rqx fresh.txt",       // ... as the source of a new file
      "list.txt pairs.txt",      // over the control file, then the other way
      "list.txt control-link",   // ... through a symbolic link
      "pairs.txt old-list.txt",  // the control file over an older file
      "pairs.txt pairs.txt",     // the control file in step with itself
      "pairs.txt ./pairs.txt",   // ... under two names
      "rqx.rqx ./rqx.rqx",       // the work file in step with itself
      "gone_a gone_b",
  };
  // A pair in step, so that the control file is rewritten and newer than
  // every other file at the next run.
  std::string control = "notes.txt notes.txt\n";
  std::string expected = settled_line("notes.txt", "notes.txt", stamp_text(kBase + 100), 5);
  for (const std::string& l : lines) {
    control += l + "\n";
    expected += l + "\r\n";
  }
  ASSERT_TRUE(write_file(dir / "pairs.txt", control));
  ASSERT_TRUE(set_mtime(dir / "pairs.txt", kBase));

  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    Screen prompt;
    EXPECT_EQ(full_run(twinfold({"pairs.txt"}), &prompt), 1);
    EXPECT_TRUE(is_summary(prompt, 11, 0, 1, 10));
    EXPECT_TRUE(rows_blank(prompt, 21, 22));
    EXPECT_EQ(read_file(dir / "pairs.txt"), expected);
    EXPECT_EQ(read_file(dir / "notes.txt"), "notes");
    EXPECT_EQ(read_file(dir / "list.txt"), "a list newer than the control file");
    EXPECT_EQ(read_file(dir / "old-list.txt"), "a list older than the control file");
    EXPECT_FALSE(exists(dir / "fresh.txt"));
    EXPECT_FALSE(exists(dir / "rqx.rqx"));
    EXPECT_TRUE(S_ISLNK(stat_of(dir / "control-link").st_mode));
    EXPECT_TRUE(temp_copies(dir.path()).empty());
  }
}

}  // namespace
}  // namespace e2e
