// Two files with different times and the same bytes, as cp -r without -p
// leaves them: a run gives both the later time and copies nothing; files
// that differ are copied as before.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "sync_e2e.h"
#include "twinfold_e2e.h"

namespace e2e {
namespace {

class SameContentRunTest : public TwinfoldTest {
 protected:
  Spawned run(std::vector<std::string> args) {
    std::vector<std::string> argv = {TWINFOLD_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("pairs.txt");
    return spawn(argv, {.cwd = dir.path()});
  }
};

TEST_F(SameContentRunTest, EqualFilesGetTheLaterTimeAndDifferentOnesAreCopied) {
  const time_t later = kBase + 99;
  ASSERT_TRUE(make_file(dir / "a.txt", "same bytes", kBase));
  ASSERT_TRUE(make_file(dir / "b.txt", "same bytes", later));
  ASSERT_TRUE(make_file(dir / "c.txt", "left bytes", kBase));
  ASSERT_TRUE(make_file(dir / "d.txt", "rite bytes", later));
  const std::string control = "a.txt b.txt\nc.txt d.txt\n";
  ASSERT_TRUE(write_file(dir / "pairs.txt", control));
  const ino_t a_inode = stat_of(dir / "a.txt").st_ino;

  // A dry run compares, and says so, but sets no time.
  const Spawned dry = run({"--dry-run", "--yes", "--verbose"});
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(dry.err,
            "twinfold: same content in a.txt and b.txt\n"
            "twinfold: would copy d.txt over c.txt\n"
            "twinfold: 2 pairs: 1 would be copied, 1 in step, 0 not settled\n");
  expect_mtime(dir / "a.txt", kBase, 0);
  EXPECT_EQ(read_file(dir / "pairs.txt"), control);

  const Spawned real = run({"--yes", "--verbose"});
  EXPECT_EQ(real.status, 0) << real.err;
  EXPECT_EQ(real.err,
            "twinfold: same content in a.txt and b.txt, both given the later time\n"
            "twinfold: copied d.txt over c.txt\n"
            "twinfold: 2 pairs: 1 copied, 1 in step, 0 not settled\n");
  expect_mtime(dir / "a.txt", later, 0);
  EXPECT_EQ(stat_of(dir / "a.txt").st_ino, a_inode);  // not replaced by a copy
  EXPECT_EQ(read_file(dir / "c.txt"), "rite bytes");
  EXPECT_TRUE(same_bytes(read_file(dir / "pairs.txt"),
                         settled_line("a.txt", "b.txt", stamp_text(later), 10) +
                             settled_line("c.txt", "d.txt", stamp_text(later), 10)));

  // The next run finds both pairs in step.
  const Spawned again = run({"--yes"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.err, "twinfold: 2 pairs: 0 copied, 2 in step, 0 not settled\n");
}

}  // namespace
}  // namespace e2e
