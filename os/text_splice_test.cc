#include "os/text_splice.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/file_helpers.h"
#include "tests/support/temp_dir.h"

namespace {

// Four lines written, some replaced, then one more written: every other
// byte is as written, and the writer goes on after the last.
TEST(TextSplice, ReplacesLinesInPlaceAndKeepsEveryOtherByte) {
  const std::string big(70000, 'x');  // past one block of the copy
  const struct {
    const char* name;
    std::vector<const char*> replace;  // per line, null keeps it
    std::string want;
  } cases[] = {
      {"none",
       {nullptr, nullptr, nullptr, nullptr},
       "one\r\ntwo\r\n" + big + "\r\nfour\r\nfive\r\n"},
      {"first longer, third shorter",
       {"the first line\n", nullptr, "3\n", nullptr},
       "the first line\r\ntwo\r\n3\r\nfour\r\nfive\r\n"},
      {"second by nothing, last",
       {nullptr, "", nullptr, "4\n"},
       "one\r\n" + big + "\r\n4\r\nfive\r\n"},
  };
  test_support::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / "work";
    auto w = std::make_unique<TextWriter>();
    ASSERT_TRUE(text_open_work(*w, path.c_str()).ok());
    std::vector<LineSwap> swaps;
    const std::vector<std::string> lines = {"one\n", "two\n", big + "\n", "four\n"};
    for (size_t i = 0; i < lines.size(); ++i) {
      const int64_t at = text_offset(*w);
      text_write(*w, lines[i]);
      if (c.replace[i] != nullptr) swaps.push_back({at, text_offset(*w) - at, c.replace[i]});
    }
    size_t next = 0;
    text_splice(*w, dir.path().c_str(), [&](LineSwap& s) {
      if (next == swaps.size()) return false;
      s = swaps[next++];
      return true;
    });
    text_write(*w, "five\n");
    EXPECT_TRUE(text_close(*w).ok());
    text_release_lock(*w);
    EXPECT_EQ(test_support::read_file(path), c.want);
    EXPECT_EQ(test_support::names_in(dir.path()), std::vector<std::string>{"work"});
    ASSERT_EQ(unlink(path.c_str()), 0);
  }
}

// Lines replaced from two sources, each in order, by one splice: the
// places both were given (in the file's bytes, CR LF) stay true, whichever
// line changes length first; a line put into an empty place goes before
// the one starting there.
TEST(TextSplice, TwoSourcesMergedByPlaceGoInOneSplice) {
  const struct {
    const char* name;
    std::vector<LineSwap> first, second;
    std::string want;
  } cases[] = {
      {"interleaved", {{0, 5, "ONE!\n"}, {10, 7, "3\n"}}, {{5, 5, "2\n"}}, "ONE!\r\n2\r\n3\r\n"},
      {"second only",
       {},
       {{5, 5, "a much longer second\n"}},
       "one\r\na much longer second\r\nthree\r\n"},
      {"one place: the empty one first",
       {{5, 5, "2\n"}},
       {{5, 0, "inserted\n"}},
       "one\r\ninserted\r\n2\r\nthree\r\n"},
  };
  test_support::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / "work";
    auto w = std::make_unique<TextWriter>();
    ASSERT_TRUE(text_open_work(*w, path.c_str()).ok());
    text_write(*w, "one\ntwo\nthree\n");
    size_t i = 0, j = 0;
    MergedSwaps swaps(
        [&](LineSwap& s) { return i < c.first.size() && (s = c.first[i++], true); },
        [&](LineSwap& s) { return j < c.second.size() && (s = c.second[j++], true); });
    text_splice(*w, dir.path().c_str(), [&](LineSwap& s) { return swaps.next(s); });
    EXPECT_TRUE(w->failure.ok());
    EXPECT_TRUE(text_close(*w).ok());
    text_release_lock(*w);
    EXPECT_EQ(test_support::read_file(path), c.want);
    ASSERT_EQ(unlink(path.c_str()), 0);
  }
}

}  // namespace
