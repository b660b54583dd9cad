// Conflicts settled by --prefer on a local disk: the dry run names the
// conflict copy, the run keeps it and copies the winner, the next run finds
// the pair in step and leaves the conflict copy alone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "twinfold_e2e.h"

namespace e2e {
namespace {

class ConflictRunTest : public TwinfoldTest {
 protected:
  // twinfold --yes args pairs.txt in the test's directory, without a terminal.
  test_support::Spawned run(std::vector<std::string> args) const {
    args.insert(args.begin(), {TWINFOLD_BINARY, "--yes"});
    args.push_back("pairs.txt");
    return test_support::spawn(args, {.cwd = dir.path()});
  }
};

// The conflict copy's name of path for a loser changed at sec, in local time.
std::string conflict_name(const std::string& path, time_t sec) {
  struct tm local = {};
  localtime_r(&sec, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  return path + ".conflict-" + stamp;
}

// Two conflicts recorded at kBase with size 3: one whose edits the rule
// orders (B's is later), one with both edits at the same nanosecond.
TEST_F(ConflictRunTest, TheNewerWinsTheLoserIsKeptAndEqualTimesStayReported) {
  ASSERT_TRUE(make_file(dir / "a1", "A's edit", kBase + 100));
  ASSERT_TRUE(make_file(dir / "b1", "B's longer edit", kBase + 200, 5));
  ASSERT_TRUE(make_file(dir / "a2", "one", kBase + 300, 7));
  ASSERT_TRUE(make_file(dir / "b2", "other", kBase + 300, 7));
  ASSERT_EQ(chmod((dir / "a1").c_str(), 0640), 0);
  const std::string recorded = " " + stamp_text(kBase) + " 3\n";
  const std::string control = "a1 b1" + recorded + "a2 b2" + recorded;
  ASSERT_TRUE(write_file(dir / "pairs.txt", control));
  const std::string kept = conflict_name("a1", kBase + 100);
  const std::string reported = "twinfold: a2 b2: both files changed since the last run\n";

  const test_support::Spawned dry = run({"--dry-run", "--prefer=newer"});
  EXPECT_EQ(dry.status, 1) << dry.err;
  EXPECT_EQ(dry.err, "twinfold: would keep a conflict copy as " + kept +
                         "\ntwinfold: would copy b1 over a1\n" + reported +
                         "twinfold: 2 pairs: 1 would be copied, 0 in step, 1 not settled, 1 "
                         "conflict copy would be kept\n");
  EXPECT_EQ(read_file(dir / "pairs.txt"), control);
  EXPECT_EQ(read_file(dir / "a1"), "A's edit");

  const test_support::Spawned real = run({"--verbose", "--prefer=newer"});
  EXPECT_EQ(real.status, 1) << real.err;
  EXPECT_EQ(real.err, "twinfold: kept a conflict copy as " + kept +
                          "\ntwinfold: copied b1 over a1\n" + reported +
                          "twinfold: 2 pairs: 1 copied, 0 in step, 1 not settled, 1 conflict "
                          "copy kept\n");
  EXPECT_EQ(read_file(dir / "a1"), "B's longer edit");
  EXPECT_EQ(read_file(dir / kept), "A's edit");
  EXPECT_EQ(mtime_of(dir / kept).tv_sec, kBase + 100);
  EXPECT_EQ(stat_of(dir / kept).st_mode & 0777, 0640u);
  EXPECT_EQ(read_file(dir / "a2"), "one");
  EXPECT_EQ(read_file(dir / "b2"), "other");
  EXPECT_EQ(read_file(dir / "pairs.txt"), settled_line("a1", "b1", stamp_text(kBase + 200), 15) +
                                              "a2 b2 " + stamp_text(kBase) + " 3\r\n");

  // The conflict copy is no pair of the control file: the next run leaves it be.
  const std::vector<std::string> names = names_in(dir.path());
  const test_support::Spawned next = run({"--prefer=older"});
  EXPECT_EQ(next.status, 1) << next.err;
  EXPECT_EQ(next.err, reported + "twinfold: 2 pairs: 0 copied, 1 in step, 1 not settled\n");
  EXPECT_EQ(names_in(dir.path()), names);
  EXPECT_EQ(read_file(dir / kept), "A's edit");
}

// Without a terminal there is no one to ask: refused before anything is read.
TEST_F(ConflictRunTest, InteractiveWithoutATerminalIsRefused) {
  const std::string control = "a b\n";
  ASSERT_TRUE(write_file(dir / "pairs.txt", control));
  const test_support::Spawned r =
      test_support::spawn({TWINFOLD_BINARY, "-i", "pairs.txt"}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "twinfold: --interactive needs a terminal to ask on\n");
  EXPECT_EQ(read_file(dir / "pairs.txt"), control);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"pairs.txt"});
}

}  // namespace
}  // namespace e2e
