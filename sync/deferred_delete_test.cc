// --delete on the fake file system: which pairs are deletions, what goes to
// the trash, which lines are dropped, and what is made again instead.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "sync/deferred_test_util.h"

namespace sync_test {
namespace {

using DeleteTest = DeferredTest;

// What happens to the first of seven recorded pairs (/a/f0, /b/f0) before
// the second pass.
enum class Change { kGoneA, kGoneB, kGoneBoth, kEditedA, kResizedA, kDirectoryAtB };

void make_change(FakeFileSystem& fs, Change change) {
  ASSERT_TRUE(fs.remove_tree(change == Change::kGoneA ? "/a/f0" : "/b/f0"));
  switch (change) {
    case Change::kGoneBoth:
      ASSERT_TRUE(fs.remove_tree("/a/f0"));
      break;
    case Change::kEditedA:  // a later time
      ASSERT_TRUE(fs.set_mtime("/a/f0", kTime + 60));
      break;
    case Change::kResizedA:  // its time kept, as cp -p keeps it
      ASSERT_TRUE(fs.write_file("/a/f0", "resized content"));
      ASSERT_TRUE(fs.set_mtime("/a/f0", kTime));
      break;
    case Change::kDirectoryAtB:
      ASSERT_TRUE(fs.add_directory("/b/f0"));
      break;
    case Change::kGoneA:
    case Change::kGoneB:
      break;
  }
}

// The second pass's options and what it does with the pair.
struct DeleteCase {
  const char* name;
  Change change;
  bool del;               // --delete
  bool new_pair = false;  // its line a new pair's, without a stamp
  bool dry = false;
  int trash_error = 0;
  const char* trashed = "";         // the path asked of the trash
  bool dropped = false;             // its line
  const char* left = "ab";          // the sides with anything at their paths afterwards
  std::array<long, 4> counts = {};  // copied, deleted, gone from both, reported
};

const DeleteCase kDeleteCases[] = {
    {.name = "B gone, A unchanged: A to the trash",
     .change = Change::kGoneB,
     .del = true,
     .trashed = "/a/f0",
     .dropped = true,
     .left = "",
     .counts = {0, 1, 0, 0}},
    {.name = "A gone, B unchanged: B to the trash",
     .change = Change::kGoneA,
     .del = true,
     .trashed = "/b/f0",
     .dropped = true,
     .left = "",
     .counts = {0, 1, 0, 0}},
    {.name = "without --delete: B made again",
     .change = Change::kGoneB,
     .del = false,
     .counts = {1, 0, 0, 0}},
    {.name = "A edited: B made from it",
     .change = Change::kEditedA,
     .del = true,
     .counts = {1, 0, 0, 0}},
    {.name = "A resized, its time kept: B made from it",
     .change = Change::kResizedA,
     .del = true,
     .counts = {1, 0, 0, 0}},
    {.name = "both gone: the line dropped",
     .change = Change::kGoneBoth,
     .del = true,
     .dropped = true,
     .left = "",
     .counts = {0, 0, 1, 0}},
    {.name = "both gone without --delete: reported",
     .change = Change::kGoneBoth,
     .del = false,
     .left = "",
     .counts = {0, 0, 0, 1}},
    {.name = "no recorded stamp: B made",
     .change = Change::kGoneB,
     .del = true,
     .new_pair = true,
     .counts = {1, 0, 0, 0}},
    {.name = "a directory at B: no deletion, reported",
     .change = Change::kDirectoryAtB,
     .del = true,
     .counts = {0, 0, 0, 1}},
    {.name = "trash refused: A and its line kept",
     .change = Change::kGoneB,
     .del = true,
     .trash_error = ENOTSUP,
     .trashed = "/a/f0",
     .left = "a",
     .counts = {0, 0, 0, 1}},
    {.name = "dry run: nothing moved",
     .change = Change::kGoneB,
     .del = true,
     .dry = true,
     .left = "a",
     .counts = {0, 1, 0, 0}},
};

TEST_F(DeleteTest, DeletionsGoToTheTrashAndDropTheirLines) {
  for (const DeleteCase& c : kDeleteCases) {
    SCOPED_TRACE(c.name);
    fs_ = std::make_unique<FakeFileSystem>();
    trash_.moved.clear();
    trash_.error = c.trash_error;
    std::vector<std::string> lines = recorded_pairs(7);
    if (c.new_pair) lines[0] = "/a/f0 /b/f0\n";
    ASSERT_NO_FATAL_FAILURE(make_change(*fs_, c.change));
    RunOptions options;
    options.delete_missing = c.del;
    options.dry_run = c.dry;
    const Pass second = pass(lines, options);
    EXPECT_EQ(second.stop_reason, "");
    EXPECT_EQ(trash_.moved, *c.trashed == '\0' ? std::vector<std::string>{}
                                               : std::vector<std::string>{c.trashed});
    EXPECT_EQ(fs_->exists("/a/f0"), std::string_view(c.left).find('a') != std::string_view::npos);
    EXPECT_EQ(fs_->exists("/b/f0"), std::string_view(c.left).find('b') != std::string_view::npos);
    if (*c.trashed != '\0' && c.trash_error == 0) {
      EXPECT_EQ(fs_->content("/trash/1"), "content f0");  // moved, not removed
    }
    const Tally& t = second.tally;
    EXPECT_EQ((std::array<long, 4>{t.copied, t.deleted, t.gone, t.reported}), c.counts);
    EXPECT_EQ(t.in_step, 6);
    if (c.dry) continue;
    const std::vector<std::string> got = split_lines(second.work);
    if (c.dropped) {
      EXPECT_EQ(got, std::vector<std::string>(lines.begin() + 1, lines.end()));
    } else {
      ASSERT_EQ(got.size(), lines.size());
      EXPECT_EQ(std::vector<std::string>(got.begin() + 1, got.end()),
                std::vector<std::string>(lines.begin() + 1, lines.end()));
      EXPECT_EQ(got[0].substr(0, 5), "/a/f0");
    }
  }
}

// Deletions on both sides, so that neither side counts as vanished, against
// the bound of --max-delete: a percentage of the recorded pairs.
struct BoundCase {
  const char* name;
  int pairs, gone_a, gone_b;
  int max_delete;
  bool force;
  const char* stop;  // the reason, or "" when the deletions happen
};

TEST_F(DeleteTest, MoreDeletionsThanTheBoundStopBeforeAnyIsMade) {
  const BoundCase cases[] = {
      {"a third, bound 50", 3, 0, 1, 50, false, ""},
      {"exactly half, bound 50", 4, 1, 1, 50, false, ""},
      {"six of ten, bound 50", 10, 3, 3, 50, false,
       "6 deletions of 10 recorded pairs exceed --max-delete=50"},
      {"--force does not lift it", 10, 3, 3, 50, true,
       "6 deletions of 10 recorded pairs exceed --max-delete=50"},
      {"six of ten, bound 60", 10, 3, 3, 60, false, ""},
      {"bound 0, one deletion", 3, 0, 1, 0, false,
       "1 deletion of 3 recorded pairs exceeds --max-delete=0"},
      {"bound 100, all deleted", 4, 2, 2, 100, false, ""},
  };
  for (const BoundCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs_ = std::make_unique<FakeFileSystem>();
    trash_.moved.clear();
    const std::vector<std::string> lines = recorded_pairs(c.pairs);
    for (int i = 0; i < c.gone_a + c.gone_b; ++i) {
      ASSERT_TRUE(fs_->remove_tree((i < c.gone_a ? "/a/f" : "/b/f") + std::to_string(i)));
    }
    RunOptions options;
    options.delete_missing = true;
    options.max_delete = c.max_delete;
    options.force = c.force;
    const Pass second = pass(lines, options);
    EXPECT_EQ(second.stop_reason, c.stop);
    const bool stopped = *c.stop != '\0';
    EXPECT_EQ(trash_.moved.size(), stopped ? 0u : static_cast<size_t>(c.gone_a + c.gone_b));
    EXPECT_EQ(second.tally.deleted, stopped ? 0 : c.gone_a + c.gone_b);
    // A stopped run's work file has every line as read.
    if (stopped) {
      EXPECT_EQ(second.work, joined(lines));
    }
  }
}

}  // namespace
}  // namespace sync_test
