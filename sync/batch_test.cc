// The batch on the fake file system: copies to new names wait beside those
// over existing files, are synced together, renamed in order with every
// check a copy alone has, and each directory they went to is synced once.
#include "sync/batch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "os/fake_file_system.h"
#include "screen/screen.h"
#include "sync/decide.h"
#include "sync/inspect.h"
#include "sync/pair_update.h"
#include "sync/reporter.h"
#include "sync/run_files.h"
#include "sync/temp_dir_test.h"

namespace {

using sync_test::CapturedStdout;
using Fs = FakeFileSystem;

constexpr int64_t kOld = 1700000000;
constexpr int64_t kNew = 1700000100;

class BatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs_.set_clock({kNew + 1000, 0});
    ASSERT_TRUE(fs_.add_directory("/b"));
    cls();
  }

  void set_line(const std::string& line) { sync_test::split_line(line, *line_, *rec_); }
  std::string line() const { return {line_->text, line_->len}; }
  void inspect(const std::string& line_text) {
    set_line(line_text);
    inspector_.inspect(*rec_, st_);
    settle_action(*rec_, st_);
  }

  // Copies /b/NAME to TARGET (missing, or existing when old is set): it must
  // wait in the batch; *want gets the line the work file must hold for it.
  void hold(const std::string& target, const std::string& name, bool old, bool fails,
            std::vector<std::string>* want) {
    if (old) {
      ASSERT_TRUE(fs_.add_file(target, "old", kOld));
    }
    ASSERT_TRUE(fs_.add_file("/b/" + name, "new " + name, kNew));
    inspect(target + " /b/" + name + "\n");
    const std::string read_as = line();
    RunOptions batched;
    batched.batch = true;
    PairUpdater updater(fs_, run_files_, batched, batch_, nullptr);
    bool held = false;
    EXPECT_EQ(updater.update(*rec_, st_, *line_, &held),
              old ? Outcome::kCopiedToA : Outcome::kMadeA);
    ASSERT_TRUE(held) << target;
    EXPECT_FALSE(fs_.exists(target) && !old) << "a waiting copy landed early";
    want->push_back(fails ? read_as : line());
  }

  // Commits the batch into a work file; its text, line ends as read.
  std::string commit() {
    const std::string text = sync_test::commit_to_work_file(batch_, reporter_, dir_ / "work");
    std::string lf;
    for (const char c : text) {
      if (c != '\r') lf += c;
    }
    return lf;
  }

  // Commits every batch into one work file, the directories' syncs put off
  // to later; fills(i) fills batch i; fault comes before later settles.
  // The work file's text; *put_off the directory syncs before settle.
  std::string commit_later(int batches, const std::function<void(int)>& fills,
                           const std::function<void()>& fault, int* put_off) {
    std::string text = sync_test::written_work_file(dir_ / "work", [&](TextWriter& work) {
      DirectorySyncs later;
      const int before = fs_.calls(FsCall::kSyncDirectoryOf);
      {
        CapturedStdout out;
        for (int i = 0; i < batches; ++i) {
          fills(i);
          batch_.commit(work, reporter_, nullptr, &later);
        }
        *put_off = fs_.calls(FsCall::kSyncDirectoryOf) - before;
        if (fault) fault();
        later.settle(work, reporter_);
      }
      EXPECT_TRUE(later.empty());
    });
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
  }

  void expect_nothing_left() const { sync_test::expect_no_temporary_file(fs_); }

  test_support::TempDir dir_;
  FakeFileSystem fs_;
  RunFiles run_files_;
  Batch batch_;
  Inspector inspector_{fs_, run_files_, nullptr};
  Reporter reporter_{RunOptions{}};
  std::unique_ptr<RecordBuffer> line_ = std::make_unique<RecordBuffer>();
  std::unique_ptr<ControlRecord> rec_ = std::make_unique<ControlRecord>();
  PairState st_;
};

// The plain lines between the copies do not fill the batch: with nine of
// them after each copy, every copy of a full batch waits for one sync of
// them all, and the work file gets every line in its order.
TEST_F(BatchTest, LinesBetweenCopiesLeaveRoomForAFullBatchOfCopies) {
  std::vector<std::string> want;
  for (int i = 0; i < Batch::kCopies; ++i) {
    ASSERT_FALSE(batch_.full()) << i;
    const std::string n = std::to_string(i);
    ASSERT_NO_FATAL_FAILURE(hold("/a/" + n, n, i % 2 == 0, false, &want));
    for (int k = 0; k < 9 && !batch_.full(); ++k) {
      set_line("/c/" + n + "." + std::to_string(k) + " /d/in-step-line\n");
      batch_.hold_line(*line_);
      want.push_back(line());
    }
  }
  EXPECT_TRUE(batch_.full());
  const int syncs = fs_.calls(FsCall::kSync);
  std::string all;
  for (const std::string& w : want) all += w;
  EXPECT_EQ(commit(), all);
  EXPECT_EQ(fs_.calls(FsCall::kSync) - syncs, Batch::kCopies) << "one sync a copy, all at once";
  for (int i = 0; i < Batch::kCopies; ++i) {
    EXPECT_EQ(fs_.content("/a/" + std::to_string(i)), "new " + std::to_string(i)) << i;
  }
  expect_nothing_left();
}

// Copies to new names and over old files wait together; at the commit a
// fault reports only the copies it touches, with their lines as read.
TEST_F(BatchTest, NewFilesWaitAndLandOrAreReported) {
  const struct {
    const char* name;
    std::function<void(Fs&, const std::string&)> fault;  // before the commit, in the case's folder
    std::vector<int> failing;                            // of the four copies, 0 to 3
  } cases[] = {
      {"all land", nullptr, {}},
      {"a file appears at the second new name",
       [](Fs& fs, const std::string& p) { fs.add_file(p + "/a/2", "the user's own", kNew); },
       {1}},
      {"the first new file's sync fails",
       [](Fs& fs, const std::string&) { fs.fail(FsCall::kSync, fs.calls(FsCall::kSync) + 1, EIO); },
       {0}},
      {"the sync of c fails after its renames",
       [](Fs& fs, const std::string&) {
         fs.fail(FsCall::kSyncDirectoryOf, fs.calls(FsCall::kSyncDirectoryOf) + 2, EIO);
       },
       {2, 3}},
  };
  int case_number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string p = "/case" + std::to_string(++case_number);
    ASSERT_TRUE(fs_.add_directory(p));
    ASSERT_TRUE(fs_.add_directory(p + "/a"));
    ASSERT_TRUE(fs_.add_directory(p + "/c"));
    const std::string targets[] = {p + "/a/1", p + "/a/2", p + "/c/3", p + "/c/4"};
    std::vector<std::string> want;
    for (int i = 0; i < 4; ++i) {
      const bool fails = std::find(c.failing.begin(), c.failing.end(), i) != c.failing.end();
      const std::string source = std::to_string(case_number) + "-" + std::to_string(i + 1);
      ASSERT_NO_FATAL_FAILURE(hold(targets[i], source, i == 3, fails, &want));
    }
    const int dir_syncs = fs_.calls(FsCall::kSyncDirectoryOf);
    if (c.fault) c.fault(fs_, p);
    const long reported = reporter_.tally().reported;
    std::string all;
    for (const std::string& l : want) all += l;
    EXPECT_EQ(commit(), all);
    EXPECT_EQ(reporter_.tally().reported - reported, static_cast<long>(c.failing.size()));
    for (int i = 0; i < 4; ++i) {
      const bool fails = std::find(c.failing.begin(), c.failing.end(), i) != c.failing.end();
      const bool renamed = !fails || i >= 2;  // a failed directory sync comes after the rename
      const std::string source = std::to_string(case_number) + "-" + std::to_string(i + 1);
      if (i == 1 && fails) {
        EXPECT_EQ(fs_.content(targets[i]), "the user's own");
      } else if (renamed) {
        EXPECT_EQ(fs_.content(targets[i]), "new " + source) << targets[i];
      } else {
        EXPECT_FALSE(fs_.exists(targets[i])) << targets[i];
      }
    }
    // Two folders took copies: each is synced once, after its renames.
    EXPECT_EQ(fs_.calls(FsCall::kSyncDirectoryOf) - dir_syncs, 2);
    expect_nothing_left();
  }
}

// With the directory syncs put off, each directory that took a copy in any
// batch is synced once at the end; one whose sync fails gets the lines of
// every copy into it back as read, and those copies count as not settled.
TEST_F(BatchTest, DirectorySyncsPutOffFailOnlyTheirCopies) {
  const struct {
    const char* name;
    int failing_sync;  // of the syncs at the end, 1 or 2; 0: none fails
    const char* failing_dir;
  } cases[] = {
      {"all land", 0, ""},
      {"the sync of a fails", 1, "/a/"},
      {"the sync of c fails", 2, "/c/"},
  };
  int case_number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string p = "/later" + std::to_string(++case_number);
    ASSERT_TRUE(fs_.add_directory(p));
    ASSERT_TRUE(fs_.add_directory(p + "/a"));
    ASSERT_TRUE(fs_.add_directory(p + "/c"));
    // Two batches, each with a copy into a and one into c; the second's
    // copy into a goes over a file.
    const std::string targets[] = {p + "/a/1", p + "/c/2", p + "/a/3", p + "/c/4"};
    std::vector<std::string> want;
    const auto fills = [&](int batch) {
      for (int i = 2 * batch; i < 2 * batch + 2; ++i) {
        const bool fails =
            c.failing_sync != 0 && targets[i].find(c.failing_dir) != std::string::npos;
        const std::string source = "l" + std::to_string(case_number) + "-" + std::to_string(i);
        hold(targets[i], source, i == 2, fails, &want);
      }
    };
    const auto fault = [&] {
      if (c.failing_sync != 0) {
        fs_.fail(FsCall::kSyncDirectoryOf, fs_.calls(FsCall::kSyncDirectoryOf) + c.failing_sync,
                 EIO);
      }
    };
    const Tally before = reporter_.tally();
    const int syncs = fs_.calls(FsCall::kSyncDirectoryOf);
    int put_off = -1;
    const std::string text = commit_later(2, fills, fault, &put_off);
    std::string all;
    for (const std::string& l : want) all += l;
    EXPECT_EQ(text, all);
    EXPECT_EQ(put_off, 0) << "a directory was synced before the end";
    EXPECT_EQ(fs_.calls(FsCall::kSyncDirectoryOf) - syncs, 2);
    const long failed = c.failing_sync != 0 ? 2 : 0;
    EXPECT_EQ(reporter_.tally().reported - before.reported, failed);
    EXPECT_EQ(reporter_.tally().copied - before.copied, 4 - failed);
    EXPECT_EQ(reporter_.tally().pairs - before.pairs, 4);
    for (int i = 0; i < 4; ++i) {  // renamed before the sync: each holds its copy
      EXPECT_EQ(fs_.content(targets[i]),
                "new l" + std::to_string(case_number) + "-" + std::to_string(i));
    }
    expect_nothing_left();
  }
}

// A later pair that names a waiting copy's new file, under any path to its
// folder, must wait for the commit: it would be decided on a file not there.
TEST_F(BatchTest, LaterPairNamingAWaitingFileIsSeen) {
  ASSERT_TRUE(fs_.add_directory("/n"));
  ASSERT_TRUE(fs_.add_directory("/n/sub"));
  ASSERT_TRUE(fs_.add_symlink("/alias", "/n/sub"));
  std::vector<std::string> want;
  ASSERT_NO_FATAL_FAILURE(hold("/n/sub/new", "n1", false, false, &want));
  ASSERT_NO_FATAL_FAILURE(hold("/n/old", "n2", true, false, &want));
  ASSERT_TRUE(fs_.add_file("/n/other", "x", kOld));
  ASSERT_TRUE(fs_.add_file("/n/hard", "x", kOld));
  const struct {
    const char* line;
    bool named;
  } cases[] = {
      {"/n/sub/new /n/other\n", true},        {"/n/other /n/sub/new\n", true},
      {"/n/sub/../sub/new /n/other\n", true}, {"/alias/new /n/other\n", true},
      {"/n/sub/NEW /n/other\n", true},        {"/n/old /n/other\n", true},
      {"/n/sub/newer /n/other\n", false},     {"/n/new /n/other\n", false},
      {"/n/other /n/hard\n", false},          {"/nowhere/new /n/other\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    set_line(c.line);
    inspector_.inspect(*rec_, st_);
    EXPECT_EQ(batch_.names(*rec_, st_), c.named);
  }
  commit();
  set_line("/n/sub/new /n/other\n");
  inspector_.inspect(*rec_, st_);
  EXPECT_FALSE(batch_.names(*rec_, st_)) << "nothing waits after the commit";
  EXPECT_EQ(fs_.content("/alias/new"), "new n1");
}

}  // namespace
