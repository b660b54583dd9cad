// A copy given its source read ahead writes those bytes without opening the
// source, but only when they are of the version inspected at the very path
// copied; else it opens and reads the source as any copy does.
#include <gtest/gtest.h>

#include <string>

#include "os/fake_file_system.h"
#include "os/replace_file.h"
#include "sync/copy.h"
#include "sync/run_files.h"

namespace {

constexpr int64_t kOld = 1700000000;
constexpr int64_t kNew = 1700000100;

TEST(CopyReadAheadTest, BytesReadAheadAreWrittenOnlyForTheVersionInspected) {
  const struct {
    const char* what;
    const char* path;  // of the snapshot
    int64_t mtime;     // the snapshot's modification time
    bool used;
  } cases[] = {
      {"the version inspected", "/b/f", kNew, true},
      {"another version", "/b/f", kNew + 1, false},
      {"another path", "/b/other", kNew, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeFileSystem fs;
    fs.set_clock({kNew + 1000, 0});
    ASSERT_TRUE(fs.add_file("/a/f", "older", kOld));
    ASSERT_TRUE(fs.add_file("/b/f", "the source", kNew));
    const FileInfo target = fs.info("/a/f"), source = fs.info("/b/f");
    const CopySides sides{.source = "/b/f",
                          .target = "/a/f",
                          .source_seen = &source,
                          .target_seen = &target,
                          .from = 'B',
                          .to = 'A'};
    CopyPlan plan;
    plan.snapshot.path = c.path;
    plan.snapshot.info = source;
    plan.snapshot.info.mtime.tv_sec = c.mtime;
    plan.snapshot.bytes = "READ AHEAD";  // as long as the source: told apart by their case
    RunFiles run_files;
    Copier copier(fs, run_files);
    Reason why;
    Replacement r;
    ASSERT_TRUE(copier.plan(sides, plan, why));
    ASSERT_TRUE(copier.write(sides, plan, r, why));
    ASSERT_TRUE(copier.commit(sides, r, why));
    EXPECT_EQ(fs.content("/a/f"), c.used ? "READ AHEAD" : "the source");
    EXPECT_EQ(fs.info("/a/f").mtime.tv_sec, kNew);
    EXPECT_EQ(fs.calls(FsCall::kOpenRead), c.used ? 0 : 1);
    EXPECT_TRUE(fs.open_descriptors().empty());
  }
}

}  // namespace
