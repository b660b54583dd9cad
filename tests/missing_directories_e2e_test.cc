// A copy into a folder that the other side lacks makes the folder first, as
// cp --parents would; a dry run says so and makes nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "twinfold_e2e.h"

namespace e2e {
namespace {

// Runs the program twice over one tree, first dry and then for real, and compares the exact
// standard error, the resulting files and the permission bits of the new directories. The fixture
// pins the umask, which spawned children inherit, so those bits do not depend on the caller's
// shell.
class MissingDirectoriesTest : public TwinfoldTest {
 protected:
  void SetUp() override { saved_ = umask(022); }
  void TearDown() override { umask(saved_); }
  // The control file goes last and the child starts in the test directory, so the expected
  // messages can use relative paths.
  Spawned run(std::vector<std::string> args) {
    std::vector<std::string> argv = {TWINFOLD_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("pairs.txt");
    return spawn(argv, {.cwd = dir.path()});
  }
  mode_t saved_ = 0;
};

TEST_F(MissingDirectoriesTest, ARunMakesTheMissingDirectoriesWithTheSourcesModes) {
  for (const char* d : {"home", "home/sub", "home/sub/deep"}) {
    ASSERT_EQ(mkdir((dir / d).c_str(), 0755), 0) << d;
  }
  ASSERT_TRUE(make_file(dir / "home/sub/deep/f.txt", "new", kBase + 100));
  // Modes are set by chmod, which ignores the umask. 0750 and 0700 both differ from the 0755 that
  // a plain mkdir with 0777 gives under umask 022, so a default mode cannot pass for the source's.
  ASSERT_EQ(chmod((dir / "home/sub").c_str(), 0750), 0);
  ASSERT_EQ(chmod((dir / "home/sub/deep").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((dir / "usb").c_str(), 0755), 0);
  ASSERT_TRUE(write_file(dir / "pairs.txt", "home/sub/deep/f.txt usb/sub/deep/f.txt\n"));

  // The dry run must come first: after the real one no directory would be missing.
  const Spawned dry = run({"--dry-run", "--yes"});
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(dry.err,
            "twinfold: would make directory usb/sub\n"
            "twinfold: would make directory usb/sub/deep\n"
            "twinfold: would copy home/sub/deep/f.txt over usb/sub/deep/f.txt\n"
            "twinfold: 1 pair: 1 would be copied, 0 in step, 0 not settled, "
            "2 directories would be made\n");
  EXPECT_TRUE(names_in(dir / "usb").empty());

  const Spawned real = run({"--verbose", "--yes"});
  EXPECT_EQ(real.status, 0) << real.err;
  EXPECT_EQ(real.err,
            "twinfold: made directory usb/sub\n"
            "twinfold: made directory usb/sub/deep\n"
            "twinfold: copied home/sub/deep/f.txt over usb/sub/deep/f.txt\n"
            "twinfold: 1 pair: 1 copied, 0 in step, 0 not settled, 2 directories made\n");
  EXPECT_EQ(read_file(dir / "usb/sub/deep/f.txt"), "new");
  EXPECT_EQ(stat_of(dir / "usb/sub").st_mode & 07777, 0750u);
  EXPECT_EQ(stat_of(dir / "usb/sub/deep").st_mode & 07777, 0700u);
}

}  // namespace
}  // namespace e2e
