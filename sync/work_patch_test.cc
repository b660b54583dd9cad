// Lines put back as read into a work file already written: every other byte
// stays where it was, in order.
#include "sync/work_patch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/file_helpers.h"
#include "tests/support/temp_dir.h"

namespace {

struct Patch {
  uint64_t offset, written;
  std::string line;  // as read: line feeds alone
};
struct PatchCase {
  const char* name;
  std::string before;  // the work file's bytes
  std::vector<Patch> patches;
  std::string after;
};

TEST(WorkPatchTest, PutsLinesBackInTheirPlaces) {
  const std::string work = "one settled\r\ntwo settled\r\nthree\r\n";  // 13 + 13 + 7 bytes
  const PatchCase cases[] = {
      {"first line", work, {{0, 13, "1 as read\n"}}, "1 as read\r\ntwo settled\r\nthree\r\n"},
      {"middle line", work, {{13, 13, "2\n"}}, "one settled\r\n2\r\nthree\r\n"},
      {"last line, without its line feed", work, {{26, 7, "3"}}, "one settled\r\ntwo settled\r\n3"},
      {"two lines side by side", work, {{0, 13, "a\n"}, {13, 13, "b\n"}}, "a\r\nb\r\nthree\r\n"},
      {"a dropped line back",
       work,
       {{13, 0, "gone\n"}},
       "one settled\r\ngone\r\ntwo settled\r\nthree\r\n"},
      {"after a mark and before a Ctrl-Z",
       "\xEF\xBB\xBFone\r\n\x1Atail",
       {{3, 5, "uno\n"}},
       "\xEF\xBB\xBFuno\r\n\x1Atail"},
  };
  for (const PatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir dir;
    const std::string name = dir / "rqx.rqx";
    TextWriter w;
    ASSERT_TRUE(text_open_work(w, name.c_str()).ok());
    std::string text = c.before;  // the writer puts a carriage return before each line feed
    std::erase(text, '\r');
    text_write(w, text);
    SpillFile patches;
    ASSERT_TRUE(patches.open(dir.path().c_str()).ok());
    for (const Patch& p : c.patches) {
      RecordBuffer line;
      line.len = p.line.size();
      std::memcpy(line.text, p.line.data(), line.len + 1);
      ASSERT_TRUE(put_patch(patches, {p.offset, p.written}, line).ok());
    }
    EXPECT_TRUE(patch_work_file(w, patches, dir.path().c_str()).ok());
    text_write(w, "next\n");  // the writer goes on at the new end
    ASSERT_TRUE(text_close(w).ok());
    EXPECT_EQ(test_support::read_file(name), c.after + "next\r\n");
    EXPECT_EQ(test_support::names_in(dir.path()), std::vector<std::string>{"rqx.rqx"});
  }
}

// A patch whose place lies before the one before it is a fault: the work
// file is then marked failed, never taken for complete.
TEST(WorkPatchTest, PatchesOutOfOrderFailTheWorkFile) {
  test_support::TempDir dir;
  const std::string name = dir / "rqx.rqx";
  TextWriter w;
  ASSERT_TRUE(text_open_work(w, name.c_str()).ok());
  text_write(w, "aaaa\nbbbb\n");
  SpillFile patches;
  ASSERT_TRUE(patches.open(dir.path().c_str()).ok());
  RecordBuffer line;
  line.len = 2;
  std::memcpy(line.text, "x\n", 3);
  ASSERT_TRUE(put_patch(patches, {6, 6}, line).ok());
  ASSERT_TRUE(put_patch(patches, {0, 6}, line).ok());
  EXPECT_FALSE(patch_work_file(w, patches, dir.path().c_str()).ok());
  EXPECT_FALSE(w.failure.ok());
}

}  // namespace
