// --delete moves a deleted pair's remaining file to the real trash, the one
// desktop file managers share: the home trash for a file on
// the home's file system, $topdir/.Trash-$uid on another (a FAT stick); a
// file system GLib deems internal (a tmpfs) has none: the deletion is then
// reported, the file and its line kept.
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

class TrashTest : public TwinfoldTest {
 protected:
  void SetUp() override {
    TwinfoldTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(mkdir((dir / "home").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir / "B").c_str(), 0755), 0);
  }
  void TearDown() override {
    mount_.reset();
    if (tmpfs_) spawn({"umount", dir / "side"});
  }
  // Side A's directory, side: a plain directory, or a FAT image or a tmpfs
  // mounted there. Skips where it cannot be mounted, except in CI.
  void make_side(const std::string& kind) {
    ASSERT_EQ(mkdir((dir / "side").c_str(), 0755), 0);
    std::string why;
    if (kind == "fat") {
      const std::string mkfs = installed_program("mkfs.vfat");
      if (!mkfs.empty()) {
        ASSERT_TRUE(write_file(dir / "fat.img", ""));
        ASSERT_EQ(truncate((dir / "fat.img").c_str(), 8 << 20), 0);
        ASSERT_EQ(spawn({mkfs, dir / "fat.img"}).status, 0);
        mount_ = std::make_unique<FaultMount>(
            std::vector<std::string>{"fusefat", "-f", "-o", "rw+", dir / "fat.img", dir / "side"},
            dir / "side");
        if (mount_->mounted()) return;
        if (!mount_->unusable()) FAIL() << mount_->error();
        why = mount_->error();
      } else {
        why = "mkfs.vfat is not installed";
      }
    } else if (kind == "tmpfs") {
      const Spawned mounted =
          spawn({"mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", dir / "side"});
      tmpfs_ = mounted.status == 0;
      if (tmpfs_) return;
      why = "cannot mount a tmpfs: " + mounted.err;
    } else {
      return;
    }
    if (test_support::in_ci()) FAIL() << why;
    GTEST_SKIP() << why;
  }
  // Three pairs side/fI B/fI put in step by a first run.
  void make_pairs() {
    std::string control;
    for (int i = 0; i < 3; ++i) {
      const std::string n = std::to_string(i);
      ASSERT_TRUE(make_file(dir / ("B/f" + n), "content " + n, kBase));
      control += "side/f" + n + " B/f" + n + "\n";
    }
    ASSERT_TRUE(write_file(dir / "pairs.txt", control));
    ASSERT_EQ(run({}).status, 0);
    recorded = read_file(dir / "pairs.txt");
  }
  // twinfold --yes args pairs.txt with its home in home/.
  Spawned run(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"env", "HOME=" + dir / "home",
                                     "XDG_DATA_HOME=" + dir / "home/data", TWINFOLD_BINARY,
                                     "--yes"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("pairs.txt");
    return spawn(argv, {.cwd = dir.path()});
  }
  // The control file without the line of pair i.
  std::string without_line(int i) const {
    const size_t at = recorded.find("side/f" + std::to_string(i));
    return recorded.substr(0, at) + recorded.substr(recorded.find('\n', at) + 1);
  }

  std::string recorded;
  std::unique_ptr<FaultMount> mount_;
  bool tmpfs_ = false;
};

struct TrashCase {
  const char* kind;   // what side A lies on
  std::string trash;  // the trash directory, in the test's directory
};
class TrashPlaceTest : public TrashTest, public ::testing::WithParamInterface<TrashCase> {};
void PrintTo(const TrashCase& c, std::ostream* os) {
  *os << c.kind;
}

// B/f1 deleted: side/f1, unchanged, goes to the trash of its file system
// with its .trashinfo; the line is dropped and said; a dry run moves nothing.
TEST_P(TrashPlaceTest, DeletedFileGoesToTheTrashOfItsFileSystem) {
  ASSERT_NO_FATAL_FAILURE(make_side(GetParam().kind));
  ASSERT_NO_FATAL_FAILURE(make_pairs());
  ASSERT_EQ(unlink((dir / "B/f1").c_str()), 0);
  const std::string line = recorded.substr(recorded.find("side/f1"));
  const std::string dropped = line.substr(0, line.find('\r'));

  const Spawned dry = run({"--delete", "--dry-run"});
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(dry.err,
            "twinfold: would move side/f1 to the trash: deleted on B\n"
            "twinfold: would drop the line: " +
                dropped +
                "\n"
                "twinfold: 3 pairs: 0 would be copied, 2 in step, 0 not settled, "
                "1 would be moved to the trash\n");
  EXPECT_TRUE(exists(dir / "side/f1"));

  const Spawned real = run({"--delete", "--verbose"});
  EXPECT_EQ(real.status, 0) << real.err;
  EXPECT_EQ(real.err,
            "twinfold: moved side/f1 to the trash: deleted on B\n"
            "twinfold: dropped the line: " +
                dropped +
                "\n"
                "twinfold: 3 pairs: 0 copied, 2 in step, 0 not settled, "
                "1 moved to the trash\n");
  EXPECT_FALSE(exists(dir / "side/f1"));
  const std::string trash = dir / GetParam().trash;
  EXPECT_EQ(read_file(trash + "/files/f1"), "content 1");
  const std::string info = read_file(trash + "/info/f1.trashinfo");
  EXPECT_NE(info.find("[Trash Info]"), std::string::npos) << info;
  EXPECT_NE(info.find("Path="), std::string::npos) << info;
  EXPECT_NE(info.find("f1\n"), std::string::npos) << info;
  EXPECT_EQ(read_file(dir / "pairs.txt"), without_line(1));
}

INSTANTIATE_TEST_SUITE_P(FileSystems, TrashPlaceTest,
                         ::testing::Values(TrashCase{"home", "home/data/Trash"},
                                           TrashCase{"fat",
                                                     "side/.Trash-" + std::to_string(getuid())}),
                         [](const auto& info) { return std::string(info.param.kind); });

// A trash that cannot be used: on a file system other than the home's that
// GLib deems internal (a tmpfs), or on a read-only stick without a
// .Trash-UID. The deletion is reported, the file and its line kept.
struct RefusedCase {
  const char* kind;
  bool read_only;  // the side mounted again read-only once the pairs are in step
  const char* why;
};
class TrashRefusedTest : public TrashTest, public ::testing::WithParamInterface<RefusedCase> {};
void PrintTo(const RefusedCase& c, std::ostream* os) {
  *os << c.kind;
}

TEST_P(TrashRefusedTest, DeletionIsReportedAndTheFileAndItsLineKept) {
  const RefusedCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(make_side(c.kind));
  ASSERT_NO_FATAL_FAILURE(make_pairs());
  if (c.read_only) {
    mount_.reset();
    mount_ = std::make_unique<FaultMount>(
        std::vector<std::string>{"fusefat", "-f", "-o", "ro", dir / "fat.img", dir / "side"},
        dir / "side");
    ASSERT_TRUE(mount_->mounted()) << mount_->error();
  }
  ASSERT_EQ(unlink((dir / "B/f1").c_str()), 0);
  const Spawned refused = run({"--delete"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, std::string("twinfold: side/f1 B/f1: cannot move A to the trash: ") +
                             c.why + "\ntwinfold: 3 pairs: 0 copied, 2 in step, 1 not settled\n");
  EXPECT_EQ(read_file(dir / "side/f1"), "content 1");
  EXPECT_EQ(read_file(dir / "pairs.txt"), recorded);
}

INSTANTIATE_TEST_SUITE_P(Places, TrashRefusedTest,
                         ::testing::Values(RefusedCase{"tmpfs", false, "Operation not supported"},
                                           RefusedCase{"fat", true, "Operation not supported"}),
                         [](const auto& info) {
                           return std::string(info.param.kind) +
                                  (info.param.read_only ? "_read_only" : "");
                         });

// Both files gone: the line is dropped, nothing goes to the trash, and the
// pair counts as settled.
TEST_F(TrashTest, PairGoneFromBothSidesLosesItsLine) {
  ASSERT_NO_FATAL_FAILURE(make_side("home"));
  ASSERT_NO_FATAL_FAILURE(make_pairs());
  ASSERT_EQ(unlink((dir / "B/f2").c_str()), 0);
  ASSERT_EQ(unlink((dir / "side/f2").c_str()), 0);
  const Spawned run_ = run({"--delete", "--verbose"});
  EXPECT_EQ(run_.status, 0) << run_.err;
  const std::string line = recorded.substr(recorded.find("side/f2"));
  EXPECT_EQ(run_.err,
            "twinfold: gone from both sides: side/f2 B/f2\n"
            "twinfold: dropped the line: " +
                line.substr(0, line.find('\r')) +
                "\n"
                "twinfold: 3 pairs: 0 copied, 2 in step, 0 not settled, "
                "1 gone from both sides\n");
  EXPECT_EQ(read_file(dir / "pairs.txt"), without_line(2));
  EXPECT_FALSE(exists(dir / "home/data/Trash/files/f2"));
}

// A dropped line goes to standard error as the control file held it, its
// escapes as they were, so that it can be put back; one with a control
// byte in it is quoted instead.
TEST_F(TrashTest, DroppedLineIsSaidAsItWasRead) {
  ASSERT_NO_FATAL_FAILURE(make_side("home"));
  const std::string escaped = "side/my\\040notes B/my\\040notes 2024-01-01 10:00:00 5";
  const std::string with_escape = "side/x\033y B/x\033y 2024-01-01 10:00:00 5";
  ASSERT_TRUE(write_file(dir / "pairs.txt", escaped + "\n" + with_escape + "\n"));
  const Spawned dropped = run({"--delete", "--verbose"});
  EXPECT_EQ(dropped.status, 0) << dropped.err;
  EXPECT_EQ(dropped.err,
            "twinfold: gone from both sides: side/my notes B/my notes\n"
            "twinfold: dropped the line: " +
                escaped +
                "\n"
                "twinfold: gone from both sides: side/x\\033y B/x\\033y\n"
                "twinfold: dropped the line: side/x\\033y B/x\\033y 2024-01-01 10:00:00 5\n"
                "twinfold: 2 pairs: 0 copied, 0 in step, 0 not settled, 2 gone from both sides\n");
  // Lines dropped are pairs settled: the control file is replaced, without them.
  EXPECT_EQ(read_file(dir / "pairs.txt"), "");
}

}  // namespace
}  // namespace e2e
