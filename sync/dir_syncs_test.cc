// The directory syncs put off: up to a bound of directories wait, each synced
// once at settle however many copies went there; past the bound a copy's
// directory is synced at once, and a failure there is that copy's.
#include "sync/dir_syncs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "os/fake_file_system.h"

namespace {

TEST(DirectorySyncsTest, WaitUpToTheBoundThenSyncAtOnce) {
  FakeFileSystem fs;
  constexpr int kBound = static_cast<int>(DirectorySyncs::kDirectories);
  for (int i = 0; i <= kBound; ++i) ASSERT_TRUE(fs.add_directory("/d" + std::to_string(i)));
  auto line = std::make_unique<RecordBuffer>();
  std::strcpy(line->text, "/a /b\n");
  line->len = std::strlen(line->text);
  DirectorySyncs later;
  for (int i = 0; i < kBound; ++i) {
    for (const char* name : {"/f", "/g"}) {
      const std::string target = "/d" + std::to_string(i) + name;
      ASSERT_TRUE(later.note(fs, target.c_str(), {0, line->len}, 'B', *line).ok()) << target;
    }
  }
  EXPECT_EQ(fs.calls(FsCall::kSyncDirectoryOf), 0);
  EXPECT_TRUE(later.full());
  const std::string past = "/d" + std::to_string(kBound) + "/f";
  EXPECT_TRUE(later.note(fs, past.c_str(), {0, line->len}, 'B', *line).ok());
  EXPECT_EQ(fs.calls(FsCall::kSyncDirectoryOf), 1) << "past the bound: synced at once";
  fs.fail(FsCall::kSyncDirectoryOf, 2, EIO);
  EXPECT_EQ(later.note(fs, past.c_str(), {0, line->len}, 'B', *line).error, EIO);

  TextWriter work;
  text_open_discard(work);
  Reporter reporter{RunOptions{}};
  later.settle(work, reporter);
  EXPECT_EQ(fs.calls(FsCall::kSyncDirectoryOf), 2 + kBound);
  EXPECT_TRUE(later.empty());
  EXPECT_EQ(reporter.tally().reported, 0);
  EXPECT_TRUE(work.failure.ok());
}

}  // namespace
