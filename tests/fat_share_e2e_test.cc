// Copies onto a FAT image that fusefat mounts: a file system whose
// descriptors do not show a time set through them and whose renames stamp a
// file with the time of the rename, and whose times are in 2-second steps.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "fault_mount.h"
#include "twinfold_e2e.h"

namespace e2e {
namespace {

class FatShareTest : public TwinfoldTest {
 protected:
  // Makes an 8 MiB FAT image and mounts it on mnt/ with fusefat. Skips the
  // test where FUSE, fusefat or mkfs.vfat cannot be used, except in CI.
  void mount_fat();
  std::string mnt() const { return dir / "mnt"; }
  // twinfold --yes args in the test's directory, without a terminal.
  test_support::Spawned run(const std::vector<std::string>& args) const;

 private:
  std::unique_ptr<FaultMount> mount_;
};

void FatShareTest::mount_fat() {
  const std::string image = dir / "fat.img";
  const std::string mkfs = installed_program("mkfs.vfat");
  std::string why;
  if (mkfs.empty()) {
    why = "mkfs.vfat is not installed";
  } else {
    ASSERT_TRUE(write_file(image, ""));
    ASSERT_EQ(truncate(image.c_str(), 8 << 20), 0) << image;
    const test_support::Spawned made = test_support::spawn({mkfs, image});
    ASSERT_EQ(made.status, 0) << made.err;
    ASSERT_EQ(mkdir(mnt().c_str(), 0755), 0);
    mount_ = std::make_unique<FaultMount>(
        std::vector<std::string>{"fusefat", "-f", "-o", "rw+", image, mnt()}, mnt());
    if (mount_->mounted()) return;
    if (!mount_->unusable()) FAIL() << mount_->error();
    why = mount_->error();
  }
  if (test_support::in_ci()) FAIL() << why;
  GTEST_SKIP() << why;
}

test_support::Spawned FatShareTest::run(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {TWINFOLD_BINARY, "--yes"};
  argv.insert(argv.end(), args.begin(), args.end());
  test_support::SpawnOptions options;
  options.cwd = dir.path();
  return test_support::spawn(argv, options);
}

// Both times of path set to sec: fusefat ignores a change that leaves the
// access time out.
bool set_both_times(const std::string& path, time_t sec) {
  const timespec times[2] = {{sec, 0}, {sec, 0}};
  return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

// A source at an odd second on the local disk, copied over an older file on
// FAT and to a new one there: both copies land with the source's time, as
// FAT holds it (rounded down to even), and the next run finds both pairs in
// step, since a stamp counts in 2-second steps too.
TEST_F(FatShareTest, CopiesKeepTheirTimeAndAreInStepOnTheNextRun) {
  ASSERT_NO_FATAL_FAILURE(mount_fat());
  if (IsSkipped()) return;
  ASSERT_TRUE(make_file(dir / "src.txt", "the newer source\n", kBase));
  ASSERT_TRUE(write_file(mnt() + "/old.txt", "older\n"));
  ASSERT_TRUE(set_both_times(mnt() + "/old.txt", kBase - 1000));
  ASSERT_TRUE(write_file(dir / "pairs.txt", "src.txt mnt/old.txt\nsrc.txt mnt/new.txt\n"));

  const test_support::Spawned first = run({"pairs.txt"});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.err, "twinfold: 2 pairs: 2 copied, 0 in step, 0 not settled\n");
  for (const char* target : {"old.txt", "new.txt"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(read_file(mnt() + "/" + target), "the newer source\n");
    EXPECT_EQ(mtime_of(mnt() + "/" + target).tv_sec, even_seconds(kBase));
  }
  EXPECT_TRUE(temp_copies(mnt()).empty());

  const test_support::Spawned second = run({"pairs.txt"});
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.err, "twinfold: 2 pairs: 0 copied, 2 in step, 0 not settled\n");
  EXPECT_EQ(read_file(dir / "pairs.txt"),
            settled_line("src.txt", "mnt/old.txt", stamp_text(kBase), 17) +
                settled_line("src.txt", "mnt/new.txt", stamp_text(kBase), 17));
}

// FAT has no hard links: the loser of a conflict is kept by a copy, with
// its content and its time as FAT holds it, and the winner copied over it.
TEST_F(FatShareTest, AConflictsLoserIsKeptByACopyWhereThereAreNoHardLinks) {
  ASSERT_NO_FATAL_FAILURE(mount_fat());
  if (IsSkipped()) return;
  ASSERT_TRUE(make_file(dir / "a.txt", "the later edit\n", kBase + 400));
  ASSERT_TRUE(write_file(mnt() + "/b.txt", "an edit\n"));
  ASSERT_TRUE(set_both_times(mnt() + "/b.txt", kBase + 200));
  ASSERT_TRUE(write_file(dir / "pairs.txt", "a.txt mnt/b.txt " + stamp_text(kBase) + " 3\n"));

  const test_support::Spawned first = run({"--prefer=newer", "pairs.txt"});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.err,
            "twinfold: 1 pair: 1 copied, 0 in step, 0 not settled, 1 conflict copy kept\n");
  const std::vector<std::string> names = names_in(mnt());
  ASSERT_EQ(names.size(), 2u);
  const std::string kept = mnt() + "/" + names[1];
  EXPECT_EQ(names[0], "b.txt");
  EXPECT_TRUE(names[1].starts_with("b.txt.conflict-")) << names[1];
  EXPECT_EQ(read_file(kept), "an edit\n");
  EXPECT_EQ(mtime_of(kept).tv_sec, even_seconds(kBase + 200));
  EXPECT_EQ(read_file(mnt() + "/b.txt"), "the later edit\n");
  EXPECT_TRUE(temp_copies(mnt()).empty());
}

}  // namespace
}  // namespace e2e
