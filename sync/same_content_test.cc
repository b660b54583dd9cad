// Pairs whose files both changed, or a first run found apart, with equal
// sizes: the contents are compared on the fake file system, and equal files
// are settled without a copy.
#include "sync/same_content.h"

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
#include "sync/reporter.h"
#include "sync/run_files.h"
#include "sync/temp_dir_test.h"

namespace {

constexpr int64_t kOld = 1700000000;
constexpr int64_t kNew = 1700000100;
constexpr size_t kLarge = (size_t{3} << 20) + 5;  // over two blocks of the comparison

class SameContentTest : public ::testing::Test {
 protected:
  void SetUp() override { fs_.set_clock({kNew + 1000, 0}); }

  // Inspects and carries out line; the outcome, and the reads it took in *reads.
  Outcome run(const std::string& text, const RunOptions& options = RunOptions{},
              int* reads = nullptr) {
    std::memcpy(line_->text, text.c_str(), text.size() + 1);
    line_->len = text.size();
    line_->too_long = false;
    split_control_line(*line_, *rec_);
    Inspector inspector(fs_, run_files_, nullptr);
    inspector.inspect(*rec_, st_);
    settle_action(*rec_, st_);
    const int before = fs_.calls(FsCall::kRead);
    PairUpdater updater(fs_, run_files_, options, batch_, nullptr);
    sync_test::CapturedStdout out;  // error lines, kept out of the test's log
    bool held = false;
    const Outcome outcome = updater.update(*rec_, st_, *line_, &held);
    Reporter(options).pair_done(*rec_, *line_, outcome, st_.reason);
    if (reads != nullptr) *reads = fs_.calls(FsCall::kRead) - before;
    return outcome;
  }
  std::string line() const { return {line_->text, line_->len}; }

  FakeFileSystem fs_;
  RunFiles run_files_;
  Batch batch_;
  std::unique_ptr<RecordBuffer> line_ = std::make_unique<RecordBuffer>();
  std::unique_ptr<ControlRecord> rec_ = std::make_unique<ControlRecord>();
  PairState st_;
};

// A's content and B's, where a run finds A older on a first run.
struct ContentCase {
  const char* name;
  std::string a, b;
  Outcome outcome;
  int reads;  // read calls of the comparison and of any copy
};

TEST_F(SameContentTest, AFirstRunCopiesOnlyWhatDiffers) {
  const std::string large(kLarge, 'q');
  std::string last = large;
  last.back() = 'r';
  std::string first = large;
  first.front() = 'r';
  const ContentCase cases[] = {
      // Each file: three full blocks, its last 5 bytes, its end, and the end again.
      {"equal", large, large, Outcome::kSameContent, 12},
      {"differing at the first byte", large, first, Outcome::kCopiedToA, 2},
      {"differing at the last byte", large, last, Outcome::kCopiedToA, 10},
      {"different sizes, never read", "short", large, Outcome::kCopiedToA, 0},
      {"both empty", "", "", Outcome::kSameContent, 2},
  };
  for (const ContentCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(fs_.add_file("/a/f", c.a, kOld));
    ASSERT_TRUE(fs_.add_file("/b/f", c.b, kNew));
    const int temps = fs_.calls(FsCall::kMakeTemp);
    int reads = -1;
    EXPECT_EQ(run("/a/f /b/f\n", RunOptions{}, &reads), c.outcome);
    EXPECT_EQ(reads, c.reads);  // the copy itself moves its bytes by copy_range
    EXPECT_EQ(fs_.content("/a/f"), c.b);
    EXPECT_EQ(fs_.info("/a/f").mtime.tv_sec, kNew);
    EXPECT_EQ(fs_.calls(FsCall::kMakeTemp) - temps, c.outcome == Outcome::kSameContent ? 0 : 1);
    EXPECT_NE(line().find(st_.keyb), std::string::npos);  // B's stamp recorded
    EXPECT_TRUE(fs_.open_descriptors().empty());
  }
}

TEST_F(SameContentTest, BothChangedAlikeIsSettledWithTheLaterTimeRecorded) {
  const std::string recorded = "/a/f /b/f 2023-11-14 22:00:00 4\n";
  ASSERT_TRUE(fs_.add_file("/a/f", "same", kNew));
  ASSERT_TRUE(fs_.add_file("/b/f", "same", kOld));
  EXPECT_EQ(run(recorded), Outcome::kSameContent);
  EXPECT_EQ(fs_.info("/b/f").mtime.tv_sec, kNew);
  EXPECT_EQ(fs_.info("/a/f").mtime.tv_sec, kNew);
  const std::string settled = line();
  // The next run finds the pair in step with the line it recorded.
  EXPECT_EQ(run(settled), Outcome::kInStep);
  EXPECT_EQ(line(), settled);

  // Different contents of the same size are reported as before.
  ASSERT_TRUE(fs_.add_file("/a/f", "left", kNew));
  ASSERT_TRUE(fs_.add_file("/b/f", "rite", kOld));
  EXPECT_EQ(run(recorded), Outcome::kFailed);
  EXPECT_STREQ(reason_text(st_.reason).text, "both files changed since the last run");
  EXPECT_EQ(line(), recorded);
  EXPECT_EQ(fs_.info("/b/f").mtime.tv_sec, kOld);
}

TEST_F(SameContentTest, ADryRunComparesButSetsNoTime) {
  RunOptions dry;
  dry.dry_run = true;
  ASSERT_TRUE(fs_.add_file("/a/f", "same", kOld));
  ASSERT_TRUE(fs_.add_file("/b/f", "same", kNew));
  EXPECT_EQ(run("/a/f /b/f\n", dry), Outcome::kSameContent);
  EXPECT_EQ(fs_.info("/a/f").mtime.tv_sec, kOld);
  EXPECT_EQ(fs_.calls(FsCall::kSetTimesAt) + fs_.calls(FsCall::kSetTimes), 0);
}

// A file that changes between its inspection and the comparison, or a
// comparison or a stamp that fails, leaves the pair to its usual way.
TEST_F(SameContentTest, AnythingUnsureGoesTheUsualWay) {
  const struct {
    const char* name;
    std::function<void(FakeFileSystem&)> after_inspect;
  } cases[] = {
      {"B touched after its inspection",
       [](FakeFileSystem& fs) {
         fs.before(FsCall::kOpenRead, fs.calls(FsCall::kOpenRead) + 1,
                   [](FakeFileSystem& f) { f.set_mtime("/b/f", kNew + 50); });
       }},
      {"a read fails",
       [](FakeFileSystem& fs) { fs.fail(FsCall::kRead, fs.calls(FsCall::kRead) + 1, EIO); }},
      {"the time cannot be set",
       [](FakeFileSystem& fs) {
         fs.fail(FsCall::kSetTimesAt, fs.calls(FsCall::kSetTimesAt) + 1, EPERM);
       }},
      {"the time does not hold",
       [](FakeFileSystem& fs) {
         fs.before(FsCall::kStat, fs.calls(FsCall::kStat) + 3,
                   [](FakeFileSystem& f) { f.set_mtime("/a/f", kOld); });
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(fs_.add_file("/a/f", "same", kOld));
    ASSERT_TRUE(fs_.add_file("/b/f", "same", kNew));
    c.after_inspect(fs_);
    EXPECT_NE(run("/a/f /b/f\n"), Outcome::kSameContent);
    EXPECT_TRUE(fs_.open_descriptors().empty());
  }
}

}  // namespace
