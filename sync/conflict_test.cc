// Each decided outcome under each --prefer rule on the fake file system:
// which file wins, the loser kept as its conflict copy, the line settled;
// what is no conflict, or cannot be ordered, stays as it was.
#include "sync/conflict.h"

#include <gtest/gtest.h>

#include <string>

#include "screen/screen_grid.h"
#include "sync/conflict_test_util.h"

namespace {

using conflict_test::conflict_name;
using conflict_test::ConflictTest;
using conflict_test::kA;
using conflict_test::kB;
using conflict_test::kRecorded;

constexpr Prefer kRules[] = {Prefer::kNone, Prefer::kNewer, Prefer::kOlder, Prefer::kA, Prefer::kB};

struct Scenario {
  const char* name;
  const char* a;  // content, "" for no file
  timespec a_time;
  const char* b;
  timespec b_time;
  int64_t recorded_size;  // -1: the two paths alone
  // Per rule of kRules: the file that ends in both places, 0 for none (the
  // pair reported as before, with reason); lower case for a plain copy,
  // which keeps no conflict copy.
  const char* winners;
  const char* reason;
};

const Scenario kScenarios[] = {
    {"both changed, A later",
     "edit of A",
     {kRecorded + 200, 0},
     "B's edit",
     {kRecorded + 100, 0},
     3,
     "0ABAB",
     "both files changed since the last run"},
    {"both changed, B later by a nanosecond",
     "edit of A",
     {kRecorded + 200, 5},
     "B's edit",
     {kRecorded + 200, 6},
     3,
     "0BAAB",
     "both files changed since the last run"},
    {"both changed, one size, other bytes",
     "abc",
     {kRecorded + 200, 0},
     "xyz",
     {kRecorded + 100, 0},
     3,
     "0ABAB",
     "both files changed since the last run"},
    {"A went back before the recorded time",
     "aaa",
     {kRecorded - 100, 0},
     "bbb",
     {kRecorded, 0},
     3,
     "0BAAB",
     "file A is older than the recorded time"},
    {"B went back before the recorded time",
     "aaa",
     {kRecorded, 0},
     "bbb",
     {kRecorded - 100, 0},
     3,
     "0ABAB",
     "file B is older than the recorded time"},
    {"one stamp, two sizes, A later within it",
     "x",
     {kRecorded, 500000000},
     "yy",
     {kRecorded, 200000000},
     -1,
     "0ABAB",
     "same time, different sizes"},
    {"one stamp, two sizes, equal times",
     "x",
     {kRecorded, 7},
     "yy",
     {kRecorded, 7},
     -1,
     "000AB",
     "same time, different sizes"},
    {"A newer, B as recorded: no conflict",
     "new",
     {kRecorded + 100, 0},
     "old",
     {kRecorded, 0},
     3,
     "aaaaa",
     ""},
    {"both missing: no conflict", "", {0, 0}, "", {0, 0}, 3, "00000", "both files are missing"},
};

TEST_F(ConflictTest, EachRuleSettlesOnlyTheConflictsItCanOrder) {
  for (const Scenario& s : kScenarios) {
    for (size_t r = 0; r < std::size(kRules); ++r) {
      SCOPED_TRACE(std::string(s.name) + ", rule " + std::to_string(r));
      fs_.remove_tree("/a");
      fs_.remove_tree("/b");
      if (*s.a != '\0') {
        ASSERT_TRUE(fs_.add_file(kA, s.a, s.a_time.tv_sec, 0640));
        ASSERT_TRUE(fs_.set_mtime(kA, s.a_time));
      }
      if (*s.b != '\0') {
        ASSERT_TRUE(fs_.add_file(kB, s.b, s.b_time.tv_sec, 0604));
        ASSERT_TRUE(fs_.set_mtime(kB, s.b_time));
      }
      set_line(s.recorded_size);
      const std::string read_as = line();
      inspect();
      RunOptions options;
      options.prefer = kRules[r];
      std::string kept;
      const Outcome outcome = update(options, &kept);
      const char winner = s.winners[r];
      if (winner == '0') {
        EXPECT_EQ(outcome, Outcome::kFailed);
        EXPECT_EQ(reason(), s.reason);
        EXPECT_EQ(line(), read_as);
        EXPECT_EQ(fs_.content(kA).value_or(""), s.a);
        EXPECT_EQ(fs_.content(kB).value_or(""), s.b);
        EXPECT_TRUE(conflict_names().empty());
        continue;
      }
      const bool a_wins = winner == 'A' || winner == 'a';
      const char* won = a_wins ? s.a : s.b;
      EXPECT_EQ(outcome, a_wins ? Outcome::kCopiedToB : Outcome::kCopiedToA);
      EXPECT_EQ(fs_.content(kA), won);
      EXPECT_EQ(fs_.content(kB), won);
      EXPECT_NE(line(), read_as);
      EXPECT_EQ(tally_.reported, 0);
      if (winner == 'a' || winner == 'b') {
        EXPECT_TRUE(conflict_names().empty());
        EXPECT_EQ(kept, "");
        continue;
      }
      // The loser, kept beside itself with its own content, time and mode.
      const std::string loser = a_wins ? kB : kA;
      const timespec loser_time = a_wins ? s.b_time : s.a_time;
      const std::string name = conflict_name(loser, loser_time.tv_sec);
      EXPECT_EQ(kept, name);
      EXPECT_EQ(conflict_names(), std::vector<std::string>{name});
      EXPECT_EQ(fs_.content(name), a_wins ? s.b : s.a);
      const FileInfo copy = fs_.info(name);
      EXPECT_EQ(copy.mtime.tv_sec, loser_time.tv_sec);
      EXPECT_EQ(copy.mtime.tv_nsec, loser_time.tv_nsec);
      EXPECT_EQ(copy.mode & 0777, a_wins ? 0604u : 0640u);
      EXPECT_EQ(tally_.conflict_copies, 1);
      fs_.remove_tree(name);
    }
  }
}

// A dry run names the conflict copy it would keep and changes nothing.
TEST_F(ConflictTest, ADryRunNamesTheConflictCopyAndMakesNothing) {
  ASSERT_TRUE(fs_.add_file(kA, "edit of A", kRecorded + 200));
  ASSERT_TRUE(fs_.add_file(kB, "B's edit", kRecorded + 100));
  ASSERT_TRUE(fs_.add_file(conflict_name(kB, kRecorded + 100), "taken", kRecorded));
  set_line(3);
  inspect();
  RunOptions options;
  options.prefer = Prefer::kNewer;
  options.dry_run = true;
  const std::vector<std::string> before = fs_.names();
  std::string kept;
  EXPECT_EQ(update(options, &kept), Outcome::kDeclinedToB);
  EXPECT_EQ(kept, conflict_name(kB, kRecorded + 100, 1));
  EXPECT_EQ(fs_.names(), before);
  EXPECT_EQ(fs_.content(kB), "B's edit");
  EXPECT_EQ(tally_.conflict_copies, 1);
}

// The summary counts the conflict copies, and one that would pass the 80th
// column from its place starts further left, keeping to its row.
TEST_F(ConflictTest, TheSummaryCountsConflictCopiesAndKeepsToItsRow) {
  const struct {
    long pairs, copies;
    const char* want;  // row 20 as the screen shows it
  } cases[] = {
      {3, 0, "         3 pairs: 1 copied, 2 in step, 0 not settled"},
      {3, 1, "         3 pairs: 1 copied, 2 in step, 0 not settled, 1 conflict copy kept"},
      {1000, 10,
       "       1000 pairs: 1 copied, 999 in step, 0 not settled, 10 conflict copies kept"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    Reporter reporter(RunOptions{});
    ASSERT_TRUE(fs_.add_file(kA, "x", kRecorded));
    ASSERT_TRUE(fs_.add_file(kB, "x", kRecorded));
    set_line(1);
    for (long i = 0; i < c.pairs; ++i) {
      reporter.pair_done(*rec_, *line_, i == 0 ? Outcome::kCopiedToA : Outcome::kInStep, {});
    }
    for (long i = 0; i < c.copies; ++i) reporter.conflict_copy_kept("/a/f.txt.conflict-x");
    cls();
    reporter.show_summary(20, 10);
    EXPECT_EQ(model_row_text(screen_model_for_test(), 20), c.want);
    EXPECT_EQ(model_row_text(screen_model_for_test(), 21), "");
  }
}

}  // namespace
