// Hostile control files: random bytes, NULs, Ctrl-Z, huge lines, no line
// ends, carriage returns anywhere. Every line comes back in order, only the
// settled ones changed, and no copy is made from a line the run must not
// act on.
#include <gtest/gtest.h>
#include <linux/limits.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "twinfold_e2e.h"

namespace e2e {
namespace {

// The longest line the record holds: two of the host's longest paths and the
// other fields. A longer line is never settled.
constexpr size_t kRecordChars = 2 * PATH_MAX + 127;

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
// settled line in its settled form, every other line as it was, with CR LF
// (reported, unless a comment or a blank line);
// then the Ctrl-Z and every byte after it as they were. A control file in
// which no line was settled stays as it was.
struct Expected {
  std::string control;
  bool any_unsettled = false;
  std::vector<std::string> made;  // copies the run makes
};

// A comment (its first byte other than blanks and tabs is '#') or a line of
// blanks and tabs only, which fits the buffer: carried, neither pair nor failure.
bool carried(const std::string& line, bool fits) {
  const size_t first = line.find_first_not_of(" \t");
  return first == std::string::npos ? fits : line[first] == '#';
}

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
    const bool fits = line.size() + (line_feed ? 1 : 0) <= kRecordChars;
    if (it != settled.end() && fits) {
      e.control += it->second;
      any_settled = true;
      const std::string target = key.substr(key.find(' ') + 1);
      if (target != "same.txt") e.made.push_back(target);
    } else {
      e.control += line + (line_feed ? "\r\n" : "");
      if (!carried(line, fits)) e.any_unsettled = true;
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
}  // namespace
}  // namespace e2e
