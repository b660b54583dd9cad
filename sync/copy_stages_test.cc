// A copy's stages on the fake file system: every fault and every change
// between two calls that only FUSE, root or luck could otherwise show, each
// in a table, each leaving the target as it was and nothing behind.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "os/fake_file_system.h"
#include "screen/screen.h"
#include "screen/screen_grid.h"
#include "sync/batch.h"
#include "sync/decide.h"
#include "sync/inspect.h"
#include "sync/pair_update.h"
#include "sync/reporter.h"
#include "sync/run_files.h"
#include "sync/temp_dir_test.h"

namespace {

using sync_test::before_next;
using sync_test::CapturedStdout;
using sync_test::fail_next;

constexpr int64_t kOld = 1700000000;
constexpr int64_t kNew = 1700000100;

class CopyStagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs_.set_clock({kNew + 1000, 0});
    cls();  // as a run starts: rows an earlier test left are not this one's
  }

  // Puts line into the record buffer and splits it.
  void set_line(const std::string& line) { sync_test::split_line(line, *line_, *rec_); }
  std::string line() const { return {line_->text, line_->len}; }

  void inspect() {
    inspector_.inspect(*rec_, st_);
    settle_action(*rec_, st_);
  }
  // The update and its report, as a run makes them; true when the copy waits in the batch.
  Outcome update(const RunOptions& options = RunOptions{}, bool* held = nullptr) {
    PairUpdater updater(fs_, run_files_, options, batch_, nullptr);
    CapturedStdout out;  // the error lines, kept out of the test's log
    bool waits = false;
    const Outcome outcome = updater.update(*rec_, st_, *line_, &waits);
    if (!waits) reporter_.pair_done(*rec_, *line_, outcome, st_.reason);
    if (held != nullptr) *held = waits;
    return outcome;
  }
  std::string reason() const { return reason_text(st_.reason).text; }

  // Three small copies over existing files, written and waiting in the
  // batch; *want gets the lines the work file must hold, failing's as read.
  void hold_three(int failing, std::vector<std::string>* want) {
    RunOptions batched;
    batched.batch = true;
    for (int i = 1; i <= 3; ++i) {
      const std::string n = std::to_string(i);
      ASSERT_TRUE(fs_.add_file("/a/" + n, "old " + n, kOld));
      ASSERT_TRUE(fs_.add_file("/b/" + n, "new " + n, kNew));
      set_line("/a/" + n + " /b/" + n + "\n");
      const std::string read_as = line();
      inspect();
      bool held = false;
      EXPECT_EQ(update(batched, &held), Outcome::kCopiedToA);
      ASSERT_TRUE(held);
      want->push_back(i == failing ? read_as : line());
    }
  }

  // No temporary file is left anywhere, and no descriptor open.
  void expect_nothing_left() const { sync_test::expect_no_temporary_file(fs_); }

  FakeFileSystem fs_;
  RunFiles run_files_;
  Batch batch_;
  Inspector inspector_{fs_, run_files_, nullptr};
  Reporter reporter_{RunOptions{}};
  std::unique_ptr<RecordBuffer> line_ = std::make_unique<RecordBuffer>();
  std::unique_ptr<ControlRecord> rec_ = std::make_unique<ControlRecord>();
  PairState st_;
};

// B is newer than A, or A is missing: B is copied over A. Each case changes
// the tree or fails a call at one point of the copy's way.
using Fs = FakeFileSystem;

// One case of a copy met by a fault or a change at one point of its way.
struct StageCase {
  const char* name;
  bool target_there;
  std::function<void(Fs&)> setup;          // before inspection
  std::function<void(Fs&)> after_inspect;  // between inspection and the pair's turn
  const char* reason;
  const char* target_after;  // A's content at the end; null: no A
};

std::vector<StageCase> stage_cases() {
  return {
      {"source edited between its inspection and its turn", true, nullptr,
       [](Fs& fs) { fs.append("/b/f", " and more"); }, "B changed during the run", "old"},
      {"target edited between its inspection and its turn", true, nullptr,
       [](Fs& fs) { fs.write_file("/a/f", "edit"); }, "A changed during the run", "edit"},
      {"target made between its inspection and its turn", false, nullptr,
       [](Fs& fs) { fs.add_file("/a/f", "made", kOld); }, "A appeared during the run", "made"},
      {"source grows during its copy", true,
       [](Fs& fs) { before_next(fs, FsCall::kCopyRange, [](Fs& f) { f.append("/b/f", "!"); }); },
       nullptr, "B changed during the copy", "old"},
      {"a write fails: the disk is full", true,
       [](Fs& fs) { fail_next(fs, FsCall::kCopyRange, ENOSPC); }, nullptr,
       "cannot write A: No space left on device", "old"},
      {"a read fails", true, [](Fs& fs) { fail_next(fs, FsCall::kCopyRange, EIO); }, nullptr,
       "cannot read B: Input/output error", "old"},
      {"the stamp cannot be set through the descriptor or by path", true,
       [](Fs& fs) {
         fail_next(fs, FsCall::kSetTimes, EPERM);
         fail_next(fs, FsCall::kSetTimesAt, EPERM);
       },
       nullptr, "A cannot hold the time of its source", "old"},
      {"the sync fails", true, [](Fs& fs) { fail_next(fs, FsCall::kSync, EIO); }, nullptr,
       "cannot write A: Input/output error", "old"},
      {"target replaced after the write, before the rename", true,
       [](Fs& fs) {
         before_next(fs, FsCall::kSync, [](Fs& f) { f.add_file("/a/f", "the user's", kOld); });
       },
       nullptr, "A changed during the copy", "the user's"},
      {"target made after the write, before the rename onto its name", false,
       [](Fs& fs) {
         before_next(fs, FsCall::kSync, [](Fs& f) { f.add_file("/a/f", "the user's", kOld); });
       },
       nullptr, "A appeared during the copy", "the user's"},
      {"the target's directory takes no new file", true, [](Fs& fs) { fs.set_read_only("/a"); },
       nullptr, "cannot make a file in the directory of A: Permission denied", "old"},
      {"no new file in the directory of a target yet to be made", false,
       [](Fs& fs) { fs.set_read_only("/a"); }, nullptr,
       "cannot make a file in the directory of A: Permission denied", nullptr},
      {"the temporary file cannot be made", true,
       [](Fs& fs) { fail_next(fs, FsCall::kMakeTemp, EDQUOT); }, nullptr,
       "cannot make a file in the directory of A: Disk quota exceeded", "old"},
      {"target directory removed before the temporary file", true,
       [](Fs& fs) { before_next(fs, FsCall::kMakeTemp, [](Fs& f) { f.remove_tree("/a"); }); },
       nullptr, "the directory of A does not exist", nullptr},
      {"target directory removed after inspection", true, nullptr,
       [](Fs& fs) { fs.remove_tree("/a"); }, "A was removed during the run", nullptr},
      {"the rename fails", true, [](Fs& fs) { fail_next(fs, FsCall::kRename, EIO); }, nullptr,
       "cannot write A: Input/output error", "old"},
  };
}

TEST_F(CopyStagesTest, EachStageLeavesTheTargetAsItWasOnAFaultOrAChange) {
  const std::vector<StageCase> cases = stage_cases();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs_.remove_tree("/a");
    fs_.remove_tree("/b");
    ASSERT_TRUE(fs_.add_file("/b/f", "new content", kNew));
    ASSERT_TRUE(c.target_there ? fs_.add_file("/a/f", "old", kOld) : fs_.add_directory("/a"));
    if (c.setup) c.setup(fs_);
    set_line("/a/f /b/f\n");
    const std::string read_as = line();
    inspect();
    ASSERT_EQ(st_.action_sw, 'A');
    if (c.after_inspect) c.after_inspect(fs_);
    EXPECT_EQ(update(), Outcome::kFailed);
    EXPECT_EQ(st_.action_sw, 'E');
    EXPECT_EQ(reason(), c.reason);
    EXPECT_EQ(line(), read_as);
    if (c.target_after == nullptr) {
      EXPECT_FALSE(fs_.exists("/a/f"));
    } else {
      EXPECT_EQ(fs_.content("/a/f"), c.target_after);
    }
    EXPECT_EQ(fs_.content("/b/f").value_or("").substr(0, 11), "new content");
    expect_nothing_left();
  }
}

// A stamp the descriptor does not take (fusefat) is set by path, and set
// again by path after the rename, which such a file system stamps with its
// own time.
TEST_F(CopyStagesTest, AStampTheDescriptorDoesNotTakeIsSetByPathAfterTheRenameToo) {
  for (const bool target_there : {true, false}) {
    SCOPED_TRACE(target_there ? "over a file" : "a new file");
    fs_.remove_tree("/a");
    ASSERT_TRUE(target_there ? fs_.add_file("/a/f", "old", kOld) : fs_.add_directory("/a"));
    ASSERT_TRUE(fs_.add_file("/b/f", "new content", kNew));
    fail_next(fs_, FsCall::kSetTimes, EPERM);
    // The rename's own stamp, as the second call by path comes just after it.
    fs_.before(FsCall::kSetTimesAt, fs_.calls(FsCall::kSetTimesAt) + 2,
               [](Fs& f) { f.set_mtime("/a/f", kNew + 500); });
    set_line("/a/f /b/f\n");
    inspect();
    EXPECT_EQ(update(), target_there ? Outcome::kCopiedToA : Outcome::kMadeA) << reason();
    EXPECT_EQ(fs_.content("/a/f"), "new content");
    EXPECT_EQ(fs_.info("/a/f").mtime.tv_sec, kNew);
    expect_nothing_left();
  }
}

// Where the file system has no RENAME_NOREPLACE, a new file is linked onto
// its free name instead; where a link cannot be made either, a checked rename.
TEST_F(CopyStagesTest, ANewFileLandsOnlyOnAFreeNameWhateverTheFileSystemHas) {
  const struct {
    const char* name;
    int rename_error;  // of the first rename, the RENAME_NOREPLACE
    int link_error;    // of the link, 0 when it works
  } cases[] = {
      {"no-replace rename", 0, 0},
      {"no RENAME_NOREPLACE: a link", EINVAL, 0},
      {"no hard links either: a checked rename", EINVAL, EPERM},
  };
  int renames = 0, links = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs_.remove_tree("/a");
    ASSERT_TRUE(fs_.add_directory("/a"));
    ASSERT_TRUE(fs_.add_file("/b/f", "new content", kNew));
    if (c.rename_error != 0) fs_.fail(FsCall::kRename, renames + 1, c.rename_error);
    if (c.link_error != 0) fs_.fail(FsCall::kLink, links + 1, c.link_error);
    set_line("/a/f /b/f\n");
    inspect();
    EXPECT_EQ(update(), Outcome::kMadeA) << reason();
    EXPECT_EQ(fs_.content("/a/f"), "new content");
    EXPECT_EQ(fs_.info("/a/f").mtime.tv_sec, kNew);
    expect_nothing_left();
    renames = fs_.calls(FsCall::kRename);
    links = fs_.calls(FsCall::kLink);
  }
}

// A target of another owner: the plan refuses it where the runner may not
// give files away, in a dry run as in a real one, before anything is written.
TEST_F(CopyStagesTest, PlanRefusesATargetWhoseOwnerCannotBeKeptInADryRunToo) {
  Identity runner;
  runner.uid = 1000;
  runner.gid = 1000;
  runner.may_chown = false;
  fs_.set_identity(runner);
  const struct {
    const char* name;
    uid_t uid;
    gid_t gid;
    bool kept;
  } owners[] = {
      {"the runner's own file", 1000, 1000, true},
      {"another owner's file", 1, 1000, false},
      {"the runner's file in a group it is not in", 1000, 4, false},
  };
  for (const auto& o : owners) {
    for (const bool dry : {true, false}) {
      SCOPED_TRACE(std::string(o.name) + (dry ? ", dry run" : ", real run"));
      fs_.remove_tree("/a");
      ASSERT_TRUE(fs_.add_file("/a/f", "old", kOld, 0666));
      ASSERT_TRUE(fs_.set_owner("/a/f", o.uid, o.gid));
      ASSERT_TRUE(fs_.add_file("/b/f", "new content", kNew));
      set_line("/a/f /b/f\n");
      inspect();
      RunOptions options;
      options.dry_run = dry;
      const int temps_before = fs_.calls(FsCall::kMakeTemp);
      const Outcome outcome = update(options);
      if (o.kept) {
        EXPECT_EQ(outcome, dry ? Outcome::kDeclinedToA : Outcome::kCopiedToA);
      } else {
        EXPECT_EQ(outcome, Outcome::kFailed);
        EXPECT_EQ(reason(), "cannot keep the owner and group of A");
        EXPECT_EQ(fs_.calls(FsCall::kMakeTemp), temps_before) << "refused before any write";
      }
      EXPECT_EQ(fs_.content("/a/f"), o.kept && !dry ? "new content" : "old");
      expect_nothing_left();
    }
  }
}

// Small copies wait in the batch, are made durable together, then verified
// and committed in order: a fault in one of them reports that copy alone,
// with its line as read, and the others land.
TEST_F(CopyStagesTest, BatchReportsOnlyTheCopyWhoseStageFailed) {
  const struct {
    const char* name;
    std::function<void(Fs&)> fault;  // before the commit
    int failing;                     // the copy that fails (1 to 3), 0 for none
    const char* reason;
  } cases[] = {
      {"all land", nullptr, 0, ""},
      {"the second rename fails",
       [](Fs& fs) { fs.fail(FsCall::kRename, fs.calls(FsCall::kRename) + 2, EIO); }, 2,
       "cannot write A: Input/output error"},
      {"the third sync fails",
       [](Fs& fs) { fs.fail(FsCall::kSync, fs.calls(FsCall::kSync) + 3, EIO); }, 3,
       "cannot write A: Input/output error"},
      {"the first target edited while it waits", [](Fs& fs) { fs.write_file("/a/1", "edit"); }, 1,
       "A changed during the copy"},
  };
  const std::string kIndent(9, ' ');
  test_support::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> want;
    ASSERT_NO_FATAL_FAILURE(hold_three(c.failing, &want));
    const long reported_before = reporter_.tally().reported;
    const std::string written =
        sync_test::commit_to_work_file(batch_, reporter_, dir / "work", [&] {
          if (c.fault) c.fault(fs_);
        });
    EXPECT_EQ(reporter_.tally().reported - reported_before, c.failing == 0 ? 0 : 1);
    // The reason stands below the error line, from column 10.
    if (c.failing != 0) {
      EXPECT_EQ(model_row_text(screen_model_for_test(), 16), kIndent + c.reason);
    }
    std::string crlf;
    for (const std::string& l : want) crlf += l.substr(0, l.size() - 1) + "\r\n";
    EXPECT_EQ(written, crlf);
    for (int i = 1; i <= 3; ++i) {
      const std::string n = std::to_string(i);
      if (i != c.failing) {
        EXPECT_EQ(fs_.content("/a/" + n), "new " + n) << n;
      }
    }
    expect_nothing_left();
  }
}

// A waiting copy keeps the mode of its target, which may give its owner no
// read permission (0200): it is synced through the descriptor that wrote it,
// never opened again.
TEST_F(CopyStagesTest, WaitingCopiesAreSyncedWithoutBeingOpenedAgain) {
  std::vector<std::string> want;
  ASSERT_NO_FATAL_FAILURE(hold_three(0, &want));
  for (int i = 1; i <= 3; ++i)
    fs_.fail(FsCall::kOpenRead, fs_.calls(FsCall::kOpenRead) + i, EACCES);
  test_support::TempDir dir;
  sync_test::commit_to_work_file(batch_, reporter_, dir / "work");
  EXPECT_EQ(reporter_.tally().reported, 0);
  for (int i = 1; i <= 3; ++i) {
    const std::string n = std::to_string(i);
    EXPECT_EQ(fs_.content("/a/" + n), "new " + n) << n;
  }
  expect_nothing_left();
}

}  // namespace
