// The pairs kept for the end of the pass, on the fake file system: the
// vanished-side check over the whole pass, the kept actions carried out in
// order or not at all, and the work file with every line in its place.
#include "sync/deferred_pairs.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sync/deferred_test_util.h"

namespace sync_test {
namespace {

using DeferredPairsTest = DeferredTest;

// How many of the recorded pairs lose their file B, and what the end does.
struct VanishCase {
  const char* name;
  int pairs;
  int missing;  // the first this many pairs lose B
  bool force;
  bool stops;
};

TEST_F(DeferredPairsTest, MostOfOneSideMissingStopsBeforeAnyFileIsMade) {
  const VanishCase cases[] = {
      {"all of three", 3, 3, false, true},
      {"half of six", 6, 3, false, true},
      {"less than half", 7, 3, false, false},
      {"two of two: fewer than three", 2, 2, false, false},
      {"all of three, forced", 3, 3, true, false},
  };
  for (const VanishCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs_ = std::make_unique<FakeFileSystem>();
    const std::vector<std::string> lines = recorded_pairs(c.pairs);
    for (int i = 0; i < c.missing; ++i) ASSERT_TRUE(fs_->remove_tree("/b/f" + std::to_string(i)));
    RunOptions options;
    options.force = c.force;
    const Pass second = pass(lines, options);
    EXPECT_EQ(joined(lines), second.work);  // the stamps stay as they were, made or not
    for (int i = 0; i < c.missing; ++i) {
      EXPECT_EQ(fs_->exists("/b/f" + std::to_string(i)), !c.stops) << i;
    }
    EXPECT_EQ(second.stop_reason, c.stops ? "side B missing for " + std::to_string(c.missing) +
                                                " of " + std::to_string(c.pairs) + " recorded pairs"
                                          : "");
    EXPECT_EQ(second.tally.reported, c.stops ? c.missing : 0);
    EXPECT_EQ(second.tally.copied, c.stops ? 0 : c.missing);
  }
}

// With --delete, most recorded pairs gone from both sides (both drives
// unmounted, or a run from another directory than the paths are taken
// from) stop the run as a vanished side does: no line is dropped.
TEST_F(DeferredPairsTest, MostPairsGoneFromBothSidesStopBeforeAnyLineIsDropped) {
  const VanishCase cases[] = {
      {"all of three", 3, 3, false, true},
      {"less than half", 7, 3, false, false},
      {"all of three, forced", 3, 3, true, false},
  };
  for (const VanishCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs_ = std::make_unique<FakeFileSystem>();
    const std::vector<std::string> lines = recorded_pairs(c.pairs);
    for (int i = 0; i < c.missing; ++i) {
      ASSERT_TRUE(fs_->remove_tree("/a/f" + std::to_string(i)));
      ASSERT_TRUE(fs_->remove_tree("/b/f" + std::to_string(i)));
    }
    RunOptions options;
    options.delete_missing = true;
    options.max_delete = 100;
    options.force = c.force;
    const Pass second = pass(lines, options);
    const std::vector<std::string> rest(lines.begin() + c.missing, lines.end());
    EXPECT_EQ(second.work, joined(c.stops ? lines : rest));
    EXPECT_EQ(second.stop_reason, c.stops ? "both sides missing for 3 of 3 recorded pairs" : "");
    EXPECT_EQ(second.tally.gone, c.stops ? 0 : c.missing);
  }
}

// A stopped pass keeps the copies it made, and its work file gets every
// kept line as it was read, in its place. A new pair records no stamp: it
// tells nothing of a missing drive, and is made in the pass.
TEST_F(DeferredPairsTest, StopKeepsCopiesMadeAndPutsEveryKeptLineBackInItsPlace) {
  std::vector<std::string> lines = recorded_pairs(4);
  for (const char* gone : {"/b/f0", "/b/f1", "/b/f3"}) ASSERT_TRUE(fs_->remove_tree(gone));
  ASSERT_TRUE(fs_->write_file("/a/f2", "edited"));
  ASSERT_TRUE(fs_->set_mtime("/a/f2", kTime + 100));
  ASSERT_TRUE(fs_->add_file("/a/new", "new", kTime));
  lines.insert(lines.begin() + 1, "/a/new   /b/new\n");
  lines.insert(lines.begin() + 3, "# a comment kept\n");
  const Pass stopped = pass(lines);
  EXPECT_EQ(stopped.stop_reason, "side B missing for 3 of 4 recorded pairs");
  EXPECT_EQ(fs_->content("/b/f2"), "edited");
  EXPECT_EQ(fs_->content("/b/new"), "new");
  const std::vector<std::string> got = split_lines(stopped.work);
  ASSERT_EQ(got.size(), lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i == 1 || i == 4) {  // the new pair's and f2's lines record their copies
      EXPECT_NE(got[i], lines[i]);
      EXPECT_EQ(got[i].substr(0, 5), lines[i].substr(0, 5));
    } else {
      EXPECT_EQ(got[i], lines[i]) << i;
    }
  }
  EXPECT_EQ(stopped.tally.reported, 3);
  EXPECT_EQ(stopped.tally.copied, 2);
}

// A kept make goes alone at the end, even where small copies wait in a
// batch during the pass: its line is in the work file already, and the
// batch would copy it only at a commit the pass has passed.
TEST_F(DeferredPairsTest, KeptMakeGoesAloneWhereSmallCopiesWaitInBatches) {
  const std::vector<std::string> lines = recorded_pairs(7);
  ASSERT_TRUE(fs_->remove_tree("/b/f2"));
  RunOptions options;
  options.batch = true;
  const Pass second = pass(lines, options);
  EXPECT_EQ(second.stop_reason, "");
  EXPECT_TRUE(fs_->exists("/b/f2"));
  EXPECT_EQ(fs_->content("/b/f2"), fs_->content("/a/f2"));
  EXPECT_EQ(second.work, joined(lines));  // each line once, in its place
  EXPECT_EQ(second.tally.copied, 1);
}

// A kept make that fails when its turn comes at the end is reported, and its
// line as read goes back in its place between the settled lines around it.
TEST_F(DeferredPairsTest, KeptMakeThatFailsGetsItsLineBackInItsPlace) {
  const std::vector<std::string> lines = recorded_pairs(7);
  // Read with single blanks, so that a line as read differs from its settled form.
  std::vector<std::string> squeezed;
  for (const std::string& l : lines) {
    std::string t;
    for (const char c : l) {
      if (c != ' ' || t.back() != ' ') t += c;
    }
    squeezed.push_back(t);
  }
  for (const char* gone : {"/b/f1", "/b/f3", "/b/f5"}) ASSERT_TRUE(fs_->remove_tree(gone));
  // The second kept copy's rename, f3's, and its fallback through a link.
  fs_->fail(FsCall::kRename, fs_->calls(FsCall::kRename) + 2, EIO);
  fs_->fail(FsCall::kLink, fs_->calls(FsCall::kLink) + 2, EIO);
  const Pass made = pass(squeezed);
  EXPECT_EQ(made.stop_reason, "");
  EXPECT_EQ(made.tally.copied, 2);
  EXPECT_EQ(made.tally.in_step, 4);
  EXPECT_EQ(made.tally.reported, 1);
  EXPECT_TRUE(fs_->exists("/b/f1"));
  EXPECT_FALSE(fs_->exists("/b/f3"));
  EXPECT_TRUE(fs_->exists("/b/f5"));
  // Every line settled as before but f3's, which is as read, in its place.
  std::vector<std::string> want = lines;
  want[3] = squeezed[3];
  EXPECT_EQ(made.work, joined(want));
}

// A pass that could not read every line carries out nothing it kept, and
// its work file holds their lines as read.
TEST_F(DeferredPairsTest, PassThatDidNotReadEveryLineMakesNothingKept) {
  std::vector<std::string> lines;
  for (const std::string& l : recorded_pairs(4)) {  // as read: one blank after path A
    lines.push_back(l.substr(0, l.find(' ') + 1) + l.substr(l.find_first_not_of(' ', l.find(' '))));
  }
  ASSERT_TRUE(fs_->remove_tree("/b/f1"));
  const Pass cut = pass(lines, RunOptions{}, false);
  EXPECT_FALSE(fs_->exists("/b/f1"));
  const std::vector<std::string> got = split_lines(cut.work);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[1], lines[1]);                                     // kept, and put back as read
  for (const int i : {0, 2, 3}) EXPECT_NE(got[i], lines[i]) << i;  // in step: settled again
}

// A dry run stops with the same words, and makes nothing.
TEST_F(DeferredPairsTest, DryRunWouldStopAndMakesNothing) {
  const std::vector<std::string> lines = recorded_pairs(3);
  for (const char* gone : {"/b/f0", "/b/f1", "/b/f2"}) ASSERT_TRUE(fs_->remove_tree(gone));
  RunOptions options;
  options.dry_run = true;
  const Pass dry = pass(lines, options);
  EXPECT_EQ(dry.stop_reason, "would stop: side B missing for 3 of 3 recorded pairs");
  for (const char* gone : {"/b/f0", "/b/f1", "/b/f2"}) EXPECT_FALSE(fs_->exists(gone));
}

}  // namespace
}  // namespace sync_test
