// A side missing for most recorded pairs — a stick not mounted, its mount
// point an empty directory — stops the run before it makes any file there;
// --force goes on.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "twinfold_e2e.h"

namespace e2e {
namespace {

class VanishedSideTest : public TwinfoldTest {
 protected:
  // Four pairs A/fI and stick/docs/fI, put in step by a first run.
  void SetUp() override {
    TwinfoldTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(mkdir((dir / "A").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "stick").c_str(), 0755), 0);
    std::string control;
    for (int i = 0; i < 4; ++i) {
      const std::string n = std::to_string(i);
      ASSERT_TRUE(make_file(dir / ("A/f" + n), "content " + n, kBase));
      control += "A/f" + n + " stick/docs/f" + n + "\n";
    }
    ASSERT_TRUE(write_file(dir / "pairs.txt", control));
    ASSERT_EQ(run({}).status, 0);
    recorded = read_file(dir / "pairs.txt");
  }
  Spawned run(std::vector<std::string> args) const {
    args.insert(args.begin(), {TWINFOLD_BINARY, "--yes"});
    args.push_back("pairs.txt");
    return spawn(args, {.cwd = dir.path()});
  }
  // The stick "unmounted": its mount point an empty directory. A/f3 edited.
  void unmount_and_edit() const {
    ASSERT_EQ(system(("rm -r '" + dir / "stick/docs" + "'").c_str()), 0);
    ASSERT_TRUE(make_file(dir / "A/f3", "edited", kBase + 100));
    ASSERT_EQ(mkdir((dir / "stick/docs").c_str(), 0755), 0);
    ASSERT_TRUE(make_file(dir / "stick/docs/f3", "content 3", kBase));
  }
  std::string recorded;
};

constexpr const char* kNotice =
    "side B missing for 3 of 4 recorded pairs (first: 'stick/docs/f0'): is its drive mounted? "
    "(--force to go on); ";

TEST_F(VanishedSideTest, StopsBeforeMakingAnyFileAndLeavesTheControlFileUntouched) {
  ASSERT_NO_FATAL_FAILURE(unmount_and_edit());
  const Spawned stopped = run({});
  EXPECT_EQ(stopped.status, 2);
  EXPECT_EQ(stopped.err,
            std::string("twinfold: ") + kNotice +
                "no missing file was made; the copies made stay\n"
                "twinfold: control file not replaced (side B missing for 3 of 4 recorded "
                "pairs); pairs.txt is unchanged; the new lines are in rqx.rqx\n"
                "twinfold: 4 pairs: 1 copied, 0 in step, 3 not settled\n");
  EXPECT_EQ(read_file(dir / "pairs.txt"), recorded);
  EXPECT_EQ(names_in(dir / "stick/docs"), std::vector<std::string>{"f3"});
  EXPECT_EQ(read_file(dir / "stick/docs/f3"), "edited");  // a copy over a file there stays
  // The work file: every line as read but the copy's, in order.
  const std::string work = read_file(dir / "rqx.rqx");
  const std::string as_read = recorded.substr(0, recorded.rfind("A/f3"));
  EXPECT_EQ(work.substr(0, as_read.size()), as_read);
  EXPECT_EQ(work.substr(as_read.size()),
            settled_line("A/f3", "stick/docs/f3", stamp_text(kBase + 100), 6));

  const Spawned dry = run({"--dry-run"});
  EXPECT_EQ(dry.status, 2);
  EXPECT_EQ(dry.err, std::string("twinfold: would stop: ") + kNotice +
                         "no missing file would be made\n"
                         "twinfold: 4 pairs: 0 would be copied, 1 in step, 3 not settled\n");

  const Spawned forced = run({"--force"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  for (int i = 0; i < 3; ++i) {
    const std::string n = std::to_string(i);
    EXPECT_EQ(read_file(dir / ("stick/docs/f" + n)), "content " + n);
  }
}

// Pairs without a recorded stamp (a first run onto an empty stick) are no
// sign of a missing drive: their files are made.
TEST_F(TwinfoldTest, NewPairsOntoAnEmptySideAreMade) {
  std::string control;
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(make_file(dir / ("a" + std::to_string(i)), "x", kBase));
    control += "a" + std::to_string(i) + " b" + std::to_string(i) + "\n";
  }
  ASSERT_TRUE(write_file(dir / "pairs.txt", control));
  const Spawned run = spawn({TWINFOLD_BINARY, "--yes", "pairs.txt"}, {.cwd = dir.path()});
  EXPECT_EQ(run.status, 0) << run.err;
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(exists(dir / ("b" + std::to_string(i))));
}

// On a terminal the notice takes the error rows, and the closing prompt
// says why the control file was not replaced.
TEST_F(VanishedSideTest, NoticeIsShownOnTheScreen) {
  ASSERT_NO_FATAL_FAILURE(unmount_and_edit());
  Screen seen;
  EXPECT_EQ(full_run(twinfold({"pairs.txt"}), &seen), 2);
  EXPECT_EQ(seen.row(15), std::string(9, ' ') +
                              "side B missing for 3 of 4 recorded pairs (first: stick/docs/f0): "
                              "is its")
      << seen.dump();
  EXPECT_EQ(seen.row(16), " drive mounted? (--force to go on)") << seen.dump();
  EXPECT_EQ(seen.row(17), std::string(9, ' ') + "no missing file was made; the copies made stay")
      << seen.dump();
  EXPECT_EQ(seen.row(21), std::string(9, ' ') +
                              "Control file not replaced (side B missing for 3 of 4 recorded "
                              "pairs).")
      << seen.dump();
  EXPECT_TRUE(is_summary(seen, 4, 1, 0, 3)) << seen.dump();
}

}  // namespace
}  // namespace e2e
