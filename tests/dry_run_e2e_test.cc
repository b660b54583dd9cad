// A dry run decides every copy with the same plan as the real run, so it
// never promises a copy that the real run then refuses.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "twinfold_e2e.h"

namespace e2e {
namespace {

// The uid and gid of nobody and nogroup on Debian, and of daemon.
constexpr const char* kNobody = "65534";
constexpr uid_t kOtherUser = 1;

class DryRunPlanTest : public TwinfoldTest {
 protected:
  // The program as nobody, in the test's directory, without a terminal.
  Spawned run_as_nobody(std::vector<std::string> args) {
    std::vector<std::string> argv = {"setpriv", std::string("--reuid=") + kNobody,
                                     std::string("--regid=") + kNobody, "--clear-groups",
                                     TWINFOLD_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("pairs.txt");
    return spawn(argv, {.cwd = dir.path()});
  }
};

// B belongs to another user and may be written by anyone: nobody could write
// a copy, but not give it B's owner, so the copy is refused, and a dry run
// says so too, with the same status.
TEST_F(DryRunPlanTest, TargetOfAnotherOwnerIsRefusedByTheDryRunAsByTheRun) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to play two users";
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  ASSERT_TRUE(make_file(dir / "new.txt", "newer", kBase + 100));
  ASSERT_TRUE(make_file(dir / "old.txt", "old", kBase));
  ASSERT_EQ(chown((dir / "old.txt").c_str(), kOtherUser, kOtherUser), 0);
  ASSERT_EQ(chmod((dir / "old.txt").c_str(), 0666), 0);
  const std::string control = "new.txt old.txt\n";
  ASSERT_TRUE(write_file(dir / "pairs.txt", control));
  ASSERT_EQ(chmod((dir / "pairs.txt").c_str(), 0666), 0);
  const std::string reason = "twinfold: new.txt old.txt: cannot keep the owner and group of B\n";

  const Spawned dry = run_as_nobody({"--dry-run", "--yes"});
  EXPECT_EQ(dry.status, 1) << dry.err;
  EXPECT_EQ(dry.err, reason + "twinfold: 1 pair: 0 would be copied, 0 in step, 1 not settled\n");

  const Spawned real = run_as_nobody({"--yes"});
  EXPECT_EQ(real.status, 1) << real.err;
  EXPECT_EQ(real.err, reason + "twinfold: 1 pair: 0 copied, 0 in step, 1 not settled\n");
  EXPECT_EQ(read_file(dir / "old.txt"), "old");
  EXPECT_EQ(stat_of(dir / "old.txt").st_uid, kOtherUser);
  EXPECT_EQ(read_file(dir / "pairs.txt"), control);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"new.txt", "old.txt", "pairs.txt"}));
}

}  // namespace
}  // namespace e2e
