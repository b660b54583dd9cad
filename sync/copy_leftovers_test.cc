// The temporary copies a killed run left beside a target: a later copy to
// that target removes exactly those, and only a pair that copies looks.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "os/fake_file_system.h"
#include "sync/batch.h"
#include "sync/decide.h"
#include "sync/inspect.h"
#include "sync/pair_update.h"
#include "sync/run_files.h"

namespace {

constexpr int64_t kOld = 1700000000;
constexpr int64_t kNew = 1700000100;
constexpr uid_t kRunner = 1000;

class CopyLeftoversTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs_.set_clock({kNew + 1000, 0});
    Identity runner;
    runner.uid = kRunner;
    runner.gid = kRunner;
    runner.may_chown = false;
    fs_.set_identity(runner);
  }
  // A file of the runner's (or of owner) at path.
  void add(const std::string& path, int64_t mtime, uid_t owner = kRunner,
           const std::string& content = "x") {
    ASSERT_TRUE(fs_.add_file(path, content, mtime));
    ASSERT_TRUE(fs_.set_owner(path, owner, kRunner));
  }
  // Inspects and carries out the pair "/a/f /b/f" with a Copier made now, as
  // a run makes its own at the start; before_plan runs after that start.
  Outcome run_pair(const RunOptions& options, const std::function<void()>& before_plan = {}) {
    const std::string text = "/a/f /b/f\n";
    std::memcpy(line_->text, text.c_str(), text.size() + 1);
    line_->len = text.size();
    split_control_line(*line_, *rec_);
    Inspector inspector(fs_, run_files_, nullptr);
    inspector.inspect(*rec_, st_);
    settle_action(*rec_, st_);
    PairUpdater updater(fs_, run_files_, options, batch_, nullptr);
    if (before_plan) before_plan();
    bool held = false;
    return updater.update(*rec_, st_, *line_, &held);
  }

  FakeFileSystem fs_;
  RunFiles run_files_;
  Batch batch_;
  std::unique_ptr<RecordBuffer> line_ = std::make_unique<RecordBuffer>();
  std::unique_ptr<ControlRecord> rec_ = std::make_unique<ControlRecord>();
  PairState st_;
};

TEST_F(CopyLeftoversTest, ACopyRemovesOnlyItsTargetsOwnOlderLeftovers) {
  add("/a/f", kOld);
  add("/b/f", kNew, kRunner, "y");  // other content: equal files would not be copied
  const std::vector<std::string> removed = {"/a/.f.twinfold-Ab12Cd", "/a/.f.twinfold-000000"};
  const std::vector<std::string> kept = {
      "/a/.f.twinfold-Ab12C",    // five characters, not six
      "/a/.f.twinfold-Ab12Cde",  // seven
      "/a/.f.twinfold-Ab_2Cd",   // a character mkostemp never puts there
      "/a/.f.twinfold-Ab12Cd~",  // more after the pattern
      "/a/.g.twinfold-Ab12Cd",   // another target's
      "/a/f.twinfold-Ab12Cd",    // no leading dot
      "/a/.f.twinfold-Other1",   // another user's
      "/a/.f.twinfold-Newer1",   // made after the run began
      "/a/.f.twinfold-Subdir",   // a directory
      "/a/.f.twinfold-Link01",   // a symbolic link
      "/b/.f.twinfold-Ab12Cd",   // beside the source, not the target
  };
  for (const std::string& p : removed) add(p, kOld);
  for (const std::string& p : kept) {
    if (p.ends_with("Other1")) {
      add(p, kOld, kRunner + 1);
    } else if (p.ends_with("Subdir")) {
      ASSERT_TRUE(fs_.add_directory(p));
    } else if (p.ends_with("Link01")) {
      ASSERT_TRUE(fs_.add_symlink(p, "/a/f"));
    } else if (!p.ends_with("Newer1")) {
      add(p, kOld);
    }
  }
  // A dry run removes nothing.
  RunOptions dry;
  dry.dry_run = true;
  EXPECT_EQ(run_pair(dry), Outcome::kDeclinedToA);
  for (const std::string& p : removed) EXPECT_TRUE(fs_.exists(p)) << p;

  EXPECT_EQ(run_pair(RunOptions{}, [&] { add("/a/.f.twinfold-Newer1", kOld); }),
            Outcome::kCopiedToA);
  EXPECT_EQ(fs_.content("/a/f"), "y");
  for (const std::string& p : removed) EXPECT_FALSE(fs_.exists(p)) << p;
  for (const std::string& p : kept) EXPECT_TRUE(fs_.exists(p)) << p;
}

TEST_F(CopyLeftoversTest, APairInStepListsNoDirectory) {
  add("/a/f", kNew);
  add("/b/f", kNew);
  add("/a/.f.twinfold-Ab12Cd", kOld);
  EXPECT_EQ(run_pair(RunOptions{}), Outcome::kInStep);
  EXPECT_EQ(fs_.calls(FsCall::kListDirectory), 0);
  EXPECT_TRUE(fs_.exists("/a/.f.twinfold-Ab12Cd"));
}

// Many copies into one directory read it once in a run, yet each removes
// the leftovers beside its own target.
TEST_F(CopyLeftoversTest, ADirectoryIsListedOnceARunForAllItsCopies) {
  for (int i = 1; i <= 5; ++i) {
    const std::string n = std::to_string(i);
    add("/a/" + n, kOld);
    add("/b/" + n, kNew, kRunner, "y");
    add("/a/." + n + ".twinfold-Ab12Cd", kOld);
  }
  PairUpdater updater(fs_, run_files_, RunOptions{}, batch_, nullptr);  // the run starts
  Inspector inspector(fs_, run_files_, nullptr);
  for (int i = 1; i <= 5; ++i) {
    const std::string n = std::to_string(i);
    SCOPED_TRACE(n);
    const std::string text = "/a/" + n + " /b/" + n + "\n";
    std::memcpy(line_->text, text.c_str(), text.size() + 1);
    line_->len = text.size();
    split_control_line(*line_, *rec_);
    inspector.inspect(*rec_, st_);
    settle_action(*rec_, st_);
    bool held = false;
    EXPECT_EQ(updater.update(*rec_, st_, *line_, &held), Outcome::kCopiedToA);
    EXPECT_FALSE(fs_.exists("/a/." + n + ".twinfold-Ab12Cd"));
    if (i < 5) {
      EXPECT_TRUE(fs_.exists("/a/." + std::to_string(i + 1) + ".twinfold-Ab12Cd"));
    }
  }
  EXPECT_EQ(fs_.calls(FsCall::kListDirectory), 1);
}

}  // namespace
