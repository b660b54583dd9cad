// --interactive in a real 80x24 terminal: every other pair first, then each
// conflict on its own screen, the keys carried out, the closing prompt as ever.
#include <gtest/gtest.h>
#include <signal.h>

#include <ctime>
#include <string>
#include <vector>

#include "twinfold_e2e.h"

namespace e2e {
namespace {

class ConflictScreensTest : public TwinfoldTest {
 protected:
  void make_pairs();
  void expect_ends(const char* ends);
};

// A modification time as the screen shows it: local time to the second.
std::string local_time(time_t t) {
  struct tm local = {};
  localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

std::string title(int n) {
  return "TWINFOLD   conflict " + std::to_string(n) + " of 3";
}

// Three conflicts recorded at kBase with size 3, B's edit the later, and a
// plain copy (p2 newer) after the first.
void ConflictScreensTest::make_pairs() {
  const std::string recorded = " " + stamp_text(kBase) + " 3\n";
  std::string control;
  for (const char* n : {"1", "2", "3"}) {
    const std::string a = std::string("a") + n, b = std::string("b") + n;
    ASSERT_TRUE(make_file(dir / a, "edit of " + a, kBase + 100));
    ASSERT_TRUE(make_file(dir / b, "later edit of " + b, kBase + 200));
    control += a + " " + b + recorded;
    if (*n == '1') control += "p1 p2\n";
  }
  ASSERT_TRUE(make_file(dir / "p1", "old", kBase));
  ASSERT_TRUE(make_file(dir / "p2", "newer", kBase + 50));
  ASSERT_TRUE(write_file(dir / "pairs.txt", control));
}

// Per pair, ends[i]: 'A' or 'B' the file kept in both places, its loser kept
// as its conflict copy, the line settled; '-' both as they were, the line too.
void ConflictScreensTest::expect_ends(const char* ends) {
  std::string want;
  for (int i = 0; i < 3; ++i) {
    const std::string n = std::to_string(i + 1);
    const std::string a = "a" + n, b = "b" + n;
    const char end = ends[i];
    const std::string a_text = "edit of " + a, b_text = "later edit of " + b;
    EXPECT_EQ(read_file(dir / a), end == 'B' ? b_text : a_text) << a;
    EXPECT_EQ(read_file(dir / b), end == 'A' ? a_text : b_text) << b;
    if (end == '-') {
      want += a + " " + b + " " + stamp_text(kBase) + " 3\r\n";
    } else {
      const std::string& kept = end == 'A' ? b_text : a_text;
      const std::string loser = end == 'A' ? b : a;
      const std::vector<std::string> names = names_in(dir.path());
      std::string copy;
      for (const std::string& name : names) {
        if (name.starts_with(loser + ".conflict-")) copy = name;
      }
      EXPECT_EQ(read_file(dir / copy), kept) << loser;
      want += settled_line(a, b, stamp_text(end == 'A' ? kBase + 100 : kBase + 200),
                           static_cast<long long>((end == 'A' ? a_text : b_text).size()));
    }
    if (i == 0) want += settled_line("p1", "p2", stamp_text(kBase + 50), 5);
  }
  EXPECT_EQ(read_file(dir / "pairs.txt"), want);
  for (const std::string& name : names_in(dir.path())) {
    if (name != "pairs.txt") {
      ASSERT_EQ(unlink((dir / name).c_str()), 0);
    }
  }
}

// Per case the keys for the screens (each after a key that does nothing)
// and what each pair ends as (see expect_ends).
struct KeysCase {
  const char* name;
  std::vector<std::string> keys;
  const char* ends;
  int status;
};

TEST_F(ConflictScreensTest, EachConflictIsAskedAfterEveryOtherPairAndSettledByItsKey) {
  const KeysCase cases[] = {
      {"a, B, k: the newer", {"a", "B", "k"}, "ABB", 0},
      {"s, then q skips the rest", {"s", "q"}, "---", 1},
      {"Escape skips all", {"Escape"}, "---", 1},
      {"b, s, K", {"b", "s", "K"}, "B-B", 1},
  };
  for (const KeysCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(make_pairs());
    Launch launch = twinfold({"-i", "pairs.txt"});
    launch.rows = 24;
    auto s = start_at_prompt(launch);
    s->send_keys("Enter");
    for (size_t i = 0; i < c.keys.size(); ++i) {
      Screen seen;
      const int n = static_cast<int>(i) + 1;
      ASSERT_TRUE(s->wait_for([&](const Screen& sc) { return sc.row(2) == title(n); }, &seen))
          << seen.dump();
      if (i == 0) {
        EXPECT_EQ(read_file(dir / "p1"), "newer");  // the other pairs came first
        EXPECT_EQ(seen.row(5), "A  a1");
        EXPECT_EQ(seen.row(9), "B  b1");
        EXPECT_EQ(seen.row(7), "   " + local_time(kBase + 100) +
                                   "   10 bytes   changed since the recorded stamp");
        EXPECT_EQ(seen.row(11), "   " + local_time(kBase + 200) +
                                    "   16 bytes   changed since the recorded stamp");
        EXPECT_TRUE(rows_blank(seen, 22, 24));
      }
      s->send_literal("z");  // no such key: nothing happens
      s->send_keys(c.keys[i]);
    }
    Screen closing;
    ASSERT_TRUE(s->wait_for(at_closing_prompt, &closing)) << closing.dump();
    s->send_keys("Enter");
    EXPECT_EQ(s->exit_status(), c.status);
    expect_ends(c.ends);
  }
}

// A path with control bytes and a name too long for its two rows: shown
// with stand-ins, cut in its middle, nothing reaching the terminal as a
// sequence and nothing passing row 24.
TEST_F(ConflictScreensTest, AHostileOrLongPathKeepsToItsRowsAsHarmlessGlyphs) {
  const std::string a = "x\x1b]0;pwned\x07" + std::string(200, 'n') + ".txt";
  ASSERT_TRUE(make_file(dir / a, "edit of A", kBase + 100));
  ASSERT_TRUE(make_file(dir / "b", "later edit of B", kBase + 200));
  ASSERT_TRUE(write_file(dir / "pairs.txt", a + " b " + stamp_text(kBase) + " 3\n"));
  Launch launch = twinfold({"-i", "pairs.txt"});
  launch.rows = 24;
  auto s = start_at_prompt(launch);
  const std::string modes = s->terminal_modes();
  s->send_keys("Enter");
  Screen seen;
  ASSERT_TRUE(s->wait_for(
      [](const Screen& sc) { return sc.row(2) == "TWINFOLD   conflict 1 of 1"; }, &seen));
  EXPECT_TRUE(visible(seen.row(5)).starts_with("A  x?]0;pwned?nnn")) << seen.dump();
  EXPECT_TRUE(seen.row(6).ends_with("nnnn.txt")) << seen.dump();
  EXPECT_NE(seen.row(6).find("\xe2\x80\xa6"), std::string::npos) << "the cut's mark";
  EXPECT_TRUE(seen.row(7).ends_with("9 bytes   changed since the recorded stamp")) << seen.dump();
  EXPECT_EQ(seen.row(9), "B  b");
  EXPECT_EQ(s->terminal_modes(), modes);
  EXPECT_EQ(s->pane_title().find("pwned"), std::string::npos);
  s->send_keys("b");
  Screen closing;
  ASSERT_TRUE(s->wait_for(at_closing_prompt, &closing)) << closing.dump();
  s->send_keys("Enter");
  EXPECT_EQ(s->exit_status(), 0);
  EXPECT_EQ(read_file(dir / a), "later edit of B");
}

// A stop signal at a conflict's screen: that and every later conflict are
// left as they were, and the control file is not replaced.
TEST_F(ConflictScreensTest, AStopAtAScreenLeavesTheControlFileAsItWas) {
  ASSERT_NO_FATAL_FAILURE(make_pairs());
  const std::string control = read_file(dir / "pairs.txt");
  Launch launch = twinfold({"-i", "pairs.txt"});
  launch.rows = 24;
  auto s = start_at_prompt(launch);
  s->send_keys("Enter");
  ASSERT_TRUE(s->wait_for([](const Screen& sc) { return sc.row(2) == title(1); }));
  s->send_keys("a");
  ASSERT_TRUE(s->wait_for([](const Screen& sc) { return sc.row(2) == title(2); }));
  const pid_t pid = s->program_pid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  EXPECT_EQ(s->exit_status(), 128 + SIGTERM);
  EXPECT_EQ(read_file(dir / "pairs.txt"), control);
  EXPECT_EQ(read_file(dir / "b1"), "edit of a1");  // the copy made before the stop stays whole
  EXPECT_EQ(read_file(dir / "a2"), "edit of a2");
  EXPECT_EQ(read_file(dir / "b2"), "later edit of b2");
}

}  // namespace
}  // namespace e2e
