/*
 * Checks the pair-line count and the number grouping against tables of inputs and expected
 * results. Each text to be counted goes through count_of, which writes it to a file in its own
 * temporary directory and opens that afresh, so no case depends on another.
 */
#include "sync/overall_progress.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>

#include "os/fd.h"
#include "tests/support/file_helpers.h"
#include "tests/support/temp_dir.h"

namespace {

long long count_of(const std::string& text, long long limit = 1 << 30) {
  test_support::TempDir dir;
  const std::string path = dir / "pairs.txt";
  EXPECT_TRUE(test_support::write_file(path, text));
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  return count_pair_lines(fd.get(), limit);
}

// The lines the run reports as pairs, whatever else the file holds: the
// same rules the reader applies to carry a line over.
TEST(CountPairLines, CountsTheLinesThatAreNoCommentOrBlank) {
  // At 70003 bytes the line outlasts one 65536-byte block; a scan that forgot its state between
  // blocks would count it twice.
  const std::string long_line = std::string(70000, 'x') + " y\n";  // across a block
  const struct {
    const char* name;
    std::string text;
    long long pairs;
  } cases[] = {
      {"empty", "", 0},
      {"pairs", "a b\nc d\n", 2},
      {"last line without its end", "a b\nc d", 2},
      {"comments and blank lines", "# note\n\n  \t\na b\n   # indented note\n", 1},
      {"carriage returns dropped", "\r\n\r#x\r\na b\r\n", 1},
      {"not a pair line is still reported", "one-path-only\n", 1},
      {"ends at a Ctrl-Z",
       "a b\n\x1a"
       "c d\n",
       1},
      {"byte-order mark before a comment", "\xef\xbb\xbf# note\na b\n", 1},
      {"a line longer than a block", long_line + "# " + long_line + long_line, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(count_of(c.text), c.pairs);
  }
}

TEST(CountPairLines, LargerThanTheLimitIsNotCounted) {
  // The text is 8 bytes long: a limit of 8 just admits it, and 7 refuses it.
  EXPECT_EQ(count_of("a b\nc d\n", 8), 2);
  EXPECT_EQ(count_of("a b\nc d\n", 7), -1);
}

TEST(GroupedNumber, PartsThousandsWithBlanks) {
  // 999 and 1000 stand on either side of the first blank, and 1234567 needs two.
  const struct {
    long long n;
    const char* text;
  } cases[] = {{0, "0"},          {999, "999"},        {1000, "1 000"},       {1234, "1 234"},
               {10000, "10 000"}, {123456, "123 456"}, {1234567, "1 234 567"}};
  for (const auto& c : cases) {
    char out[32];
    grouped_number(c.n, out, sizeof out);
    EXPECT_STREQ(out, c.text) << c.n;
  }
}

}  // namespace
