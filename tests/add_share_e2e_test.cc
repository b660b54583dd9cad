// twinfold --add over a FUSE share: its listing, and a stop during a walk
// slowed by the share's latency.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "fault_mount.h"

namespace e2e {
namespace {

class AddShareTest : public ShareTest {
 protected:
  // Starts twinfold --add home mnt ctl.txt in the background, its output to
  // add.log, and waits until its work file is there.
  void start_add(pid_t* pid) const {
    *pid = test_support::spawn_background(
        {"sh", "-c", "cd \"$1\" && exec \"$0\" --add home mnt ctl.txt", TWINFOLD_BINARY,
         dir.path()},
        dir / "add.log");
    ASSERT_GT(*pid, 0);
    for (int i = 0; i < 3000 && !exists(dir / "rqx.rqx"); ++i) usleep(1000);
    ASSERT_TRUE(exists(dir / "rqx.rqx"));
  }
};

constexpr int kDirectories = 40;

// share/dNN/f0..f2, each directory on the share only.
void make_share_tree(const std::string& share) {
  for (int d = 0; d < kDirectories; ++d) {
    const std::string sub = share + "/d" + std::to_string(10 + d);
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    for (int f = 0; f < 3; ++f) ASSERT_TRUE(write_file(sub + "/f" + std::to_string(f), "x"));
  }
}

TEST_F(AddShareTest, TheShareIsWalkedAsALocalTree) {
  ASSERT_NO_FATAL_FAILURE(make_share_tree(share()));
  ASSERT_NO_FATAL_FAILURE(mount_share({}));
  if (IsSkipped()) return;
  ASSERT_EQ(mkdir((dir / "home").c_str(), 0755), 0);
  const Spawned r =
      spawn({TWINFOLD_BINARY, "--add", "home", "mnt", "ctl.txt"}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string want;
  for (int d = 0; d < kDirectories; ++d) {
    for (int f = 0; f < 3; ++f) {
      const std::string rel = "d" + std::to_string(10 + d) + "/f" + std::to_string(f);
      want += "home/" + rel + " mnt/" + rel + "\r\n";
    }
  }
  EXPECT_TRUE(same_bytes(read_file(dir / "ctl.txt"), want));
}

// The work file is made before the walk: once it is there, SIGTERM stops
// the walk, which each directory of the share slows by several calls.
TEST_F(AddShareTest, AStopLeavesTheControlFileAsItWasAndNoWorkFile) {
  ASSERT_NO_FATAL_FAILURE(make_share_tree(share()));
  ASSERT_NO_FATAL_FAILURE(mount_share({"--latency-us=20000"}));
  if (IsSkipped()) return;
  ASSERT_EQ(mkdir((dir / "home").c_str(), 0755), 0);
  const std::string control = "# kept\nhome/x mnt/x\n";
  ASSERT_TRUE(write_file(dir / "ctl.txt", control));
  pid_t pid = -1;
  ASSERT_NO_FATAL_FAILURE(start_add(&pid));
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
  const std::string said = read_file(dir / "add.log");
  EXPECT_TRUE(said.starts_with("twinfold: stopped by SIGTERM after ")) << said;
  EXPECT_TRUE(said.ends_with(" new pairs; ctl.txt is unchanged\n")) << said;
  EXPECT_EQ(read_file(dir / "ctl.txt"), control);
  EXPECT_FALSE(exists(dir / "rqx.rqx"));
}

// A control file edited during the walk is not replaced: the edit stays,
// nothing is added, and no work file is left.
TEST_F(AddShareTest, AControlFileChangedDuringTheWalkIsLeftAsEdited) {
  ASSERT_NO_FATAL_FAILURE(make_share_tree(share()));
  ASSERT_NO_FATAL_FAILURE(mount_share({"--latency-us=20000"}));
  if (IsSkipped()) return;
  ASSERT_EQ(mkdir((dir / "home").c_str(), 0755), 0);
  ASSERT_TRUE(write_file(dir / "ctl.txt", "home/x mnt/x\n"));
  pid_t pid = -1;
  ASSERT_NO_FATAL_FAILURE(start_add(&pid));
  const std::string edited = "home/x mnt/x\nhome/y mnt/y\n";
  ASSERT_TRUE(write_file(dir / "ctl.txt", edited));
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_EQ(read_file(dir / "add.log"),
            "twinfold: ctl.txt not replaced: the control file changed during the run; "
            "nothing was added\n");
  EXPECT_EQ(read_file(dir / "ctl.txt"), edited);
  EXPECT_FALSE(exists(dir / "rqx.rqx"));
}

}  // namespace
}  // namespace e2e
