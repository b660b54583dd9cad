// A copy asks the file system only what it needs: the owner is given only
// where the new file's differs, the mode only where it differs, the umask
// once a run. Each case also checks the copy's result, so that a saved call
// never costs what the target keeps.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "os/fake_file_system.h"
#include "screen/screen.h"
#include "sync/batch.h"
#include "sync/decide.h"
#include "sync/inspect.h"
#include "sync/pair_update.h"
#include "sync/run_files.h"
#include "sync/temp_dir_test.h"

namespace {

constexpr int64_t kOld = 1700000000;
constexpr int64_t kNew = 1700000100;

class CopyCallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs_.set_clock({kNew + 1000, 0});
    cls();
  }

  // Copies source over target (or to it, where it is missing), alone.
  Outcome copy(const std::string& target, const std::string& source) {
    sync_test::split_line(target + " " + source + "\n", *line_, *rec_);
    inspector_.inspect(*rec_, st_);
    settle_action(*rec_, st_);
    bool held = false;
    sync_test::CapturedStdout out;
    return updater_.update(*rec_, st_, *line_, &held);
  }

  FakeFileSystem fs_;
  RunFiles run_files_;
  Batch batch_;
  Inspector inspector_{fs_, run_files_, nullptr};
  PairUpdater updater_{fs_, run_files_, RunOptions{}, batch_, nullptr};
  std::unique_ptr<RecordBuffer> line_ = std::make_unique<RecordBuffer>();
  std::unique_ptr<ControlRecord> rec_ = std::make_unique<ControlRecord>();
  PairState st_;
};

TEST_F(CopyCallsTest, OwnerAndModeAreGivenOnlyWhereTheyDiffer) {
  const struct {
    const char* name;
    mode_t mode;
    uid_t uid;
    gid_t gid;
    int owner_calls;
    int mode_calls;
  } cases[] = {
      {"the runner's, 0644", 0644, 0, 0, 0, 1},
      {"the runner's, 0600 as a new file is made", 0600, 0, 0, 0, 0},
      {"another user's", 0640, 1000, 1000, 1, 1},
      {"another group's", 0600, 0, 100, 1, 1},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = "/a/" + std::to_string(++n);
    const std::string source = "/b/" + std::to_string(n);
    ASSERT_TRUE(fs_.add_file(target, "old", kOld, c.mode));
    ASSERT_TRUE(fs_.set_owner(target, c.uid, c.gid));
    ASSERT_TRUE(fs_.add_file(source, "new", kNew, 0644));
    const int owners = fs_.calls(FsCall::kSetOwner);
    const int modes = fs_.calls(FsCall::kSetMode);
    EXPECT_EQ(copy(target, source), Outcome::kCopiedToA);
    EXPECT_EQ(fs_.calls(FsCall::kSetOwner) - owners, c.owner_calls);
    EXPECT_EQ(fs_.calls(FsCall::kSetMode) - modes, c.mode_calls);
    const FileInfo now = fs_.info(target);
    EXPECT_EQ(fs_.content(target), "new");
    EXPECT_EQ(now.uid, c.uid);
    EXPECT_EQ(now.gid, c.gid);
    EXPECT_EQ(now.mode & 07777, c.mode);
  }
}

// The umask is asked at the first new file, and holds for every later one.
TEST_F(CopyCallsTest, UmaskIsAskedOnceARun) {
  fs_.set_umask(027);
  for (int i = 1; i <= 3; ++i) {
    const std::string n = std::to_string(i);
    ASSERT_TRUE(fs_.add_file("/b/" + n, "new " + n, kNew, 0777));
    ASSERT_TRUE(fs_.add_directory("/a"));
    EXPECT_EQ(copy("/a/" + n, "/b/" + n), Outcome::kMadeA);
    EXPECT_EQ(fs_.content("/a/" + n), "new " + n);
    EXPECT_EQ(fs_.info("/a/" + n).mode & 07777, 0750u);
  }
  EXPECT_EQ(fs_.calls(FsCall::kUmask), 1);
}

}  // namespace
