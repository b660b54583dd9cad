// --delete's bound (--max-delete) and the options' bad input, over real
// files: a stop leaves every file and the control file as they were.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "twinfold_e2e.h"

namespace e2e {
namespace {

// Runs the built program on three small pairs and checks when a deletion on side B is carried over
// to A. The fixture first puts the pairs in step and remembers the control file that run left, so
// each test can remove files from B and compare against that state. Refused and stopped runs must
// leave A, the control file and the trash as they were; allowed runs must move A's files into a
// trash inside the test's own directory.
constexpr const char* kTry = "Try 'twinfold --help' for more information.\n";

// Each test starts from A and B in step, with recorded lines in pairs.txt. The first run has to
// write those lines, since the bound is a share of the recorded pairs.
class DeleteOptionsTest : public TwinfoldTest {
 protected:
  // Three pairs A/fI B/fI put in step by a first run.
  void SetUp() override {
    TwinfoldTest::SetUp();
    // A skip in the base SetUp returns only from that function, so it has to be checked again here
    // before any program is run.
    if (IsSkipped()) return;
    for (const char* d : {"A", "B", "home"}) ASSERT_EQ(mkdir((dir / d).c_str(), 0755), 0);
    std::string control;
    for (int i = 0; i < 3; ++i) {
      const std::string n = std::to_string(i);
      // Only A's files are made; B's come from the first run below, which must therefore end with
      // status 0.
      ASSERT_TRUE(make_file(dir / ("A/f" + n), "content " + n, kBase));
      control += "A/f" + n + " B/f" + n + "\n";
    }
    ASSERT_TRUE(write_file(dir / "pairs.txt", control));
    ASSERT_EQ(run({}).status, 0);
    recorded = read_file(dir / "pairs.txt");
  }
  // twinfold --yes args pairs.txt, its home (and trash) in home/; the
  // rqx.rqx a stopped run before it left is removed first.
  Spawned run(const std::vector<std::string>& args) const {
    ::unlink((dir / "rqx.rqx").c_str());
    // Both variables point into the test's directory, so deleted files land in home/data/Trash and
    // not in the trash of whoever runs the tests.
    std::vector<std::string> argv = {"env", "HOME=" + dir / "home",
                                     "XDG_DATA_HOME=" + dir / "home/data", TWINFOLD_BINARY,
                                     "--yes"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("pairs.txt");
    return spawn(argv, {.cwd = dir.path()});
  }
  // The tests delete on B, so A holds the files that a --delete run would remove; their count and
  // the absence of a Trash directory show that none was.
  void expect_untouched(int files_in_a) const {
    EXPECT_EQ(read_file(dir / "pairs.txt"), recorded);
    EXPECT_EQ(names_in(dir / "A").size(), static_cast<size_t>(files_in_a));
    EXPECT_FALSE(exists(dir / "home/data/Trash"));
  }
  // pairs.txt as the first run rewrote it, not as SetUp wrote it.
  std::string recorded;
};

struct BadInputCase {
  const char* name;
  std::string arg;
  // The message without its last line; the test appends kTry.
  std::string err;
};

TEST_F(DeleteOptionsTest, BadInputIsRefusedAtTheStart) {
  const std::string bound = ": a whole number from 0 to 100\n";
  const BadInputCase cases[] = {
      {"a percent sign", "--max-delete=50%", "twinfold: invalid --max-delete '50%'" + bound},
      {"over 100", "--max-delete=101", "twinfold: invalid --max-delete '101'" + bound},
      {"negative", "--max-delete=-1", "twinfold: invalid --max-delete '-1'" + bound},
      {"empty", "--max-delete=", "twinfold: invalid --max-delete ''" + bound},
      {"blank before", "--max-delete= 5", "twinfold: invalid --max-delete ' 5'" + bound},
      {"exponent", "--max-delete=1e2", "twinfold: invalid --max-delete '1e2'" + bound},
      {"--delete with a value", "--delete=yes",
       "twinfold: option '--delete' doesn't allow an argument\n"},
      {"--force with a value", "--force=1",
       "twinfold: option '--force' doesn't allow an argument\n"},
  };
  // Leaves one deletion pending: 1 of 3 is 33 %, within the default 50. A run that overlooked the
  // bad option would remove A/f0, and expect_untouched would notice.
  ASSERT_EQ(unlink((dir / "B/f0").c_str()), 0);
  for (const BadInputCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Spawned refused = run({"--delete", c.arg});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err, c.err + kTry);
    expect_untouched(3);
    // run() removes rqx.rqx beforehand, so one found here would come from the refused run itself.
    EXPECT_FALSE(exists(dir / "rqx.rqx"));
  }
}

// Two of three recorded pairs deleted on B: 67 % of them, more than the
// default 50 allows. Nothing is deleted until the bound allows it.
TEST_F(DeleteOptionsTest, MoreDeletionsThanTheBoundStopTheRun) {
  ASSERT_EQ(unlink((dir / "B/f0").c_str()), 0);
  ASSERT_EQ(unlink((dir / "B/f1").c_str()), 0);
  // 2 of 3 is 66.67 %, so the smallest whole bound that allows it is 67, rounded up.
  const std::string notice =
      "twinfold: 2 deletions of 3 recorded pairs exceed --max-delete=50; nothing was deleted "
      "(--max-delete=67 allows them)\n";
  // The second round shows that --force does not lift the bound.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--delete"}, {"--delete", "--force"}}) {
    const Spawned stopped = run(args);
    EXPECT_EQ(stopped.status, 2);
    EXPECT_EQ(stopped.err, notice +
                               "twinfold: control file not replaced (2 deletions of 3 recorded "
                               "pairs exceed --max-delete=50); pairs.txt is unchanged; the new "
                               "lines are in rqx.rqx\n"
                               "twinfold: 3 pairs: 0 copied, 1 in step, 2 not settled\n");
    expect_untouched(3);
  }
  const Spawned dry = run({"--delete", "--dry-run"});
  EXPECT_EQ(dry.status, 2);
  EXPECT_EQ(dry.err,
            "twinfold: would stop: 2 deletions of 3 recorded pairs exceed --max-delete=50; nothing "
            "would be deleted (--max-delete=67 allows them)\n"
            "twinfold: 3 pairs: 0 would be copied, 1 in step, 2 not settled\n");

  const Spawned allowed = run({"--delete", "--max-delete=67"});
  EXPECT_EQ(allowed.status, 0) << allowed.err;
  EXPECT_EQ(names_in(dir / "A"), std::vector<std::string>{"f2"});
  EXPECT_EQ(read_file(dir / "home/data/Trash/files/f0"), "content 0");
}

// Every B gone: the vanished-side check comes first, whatever the bound;
// --force lifts it, and then the bound still holds.
TEST_F(DeleteOptionsTest, VanishedSideIsCheckedBeforeTheBound) {
  for (int i = 0; i < 3; ++i) ASSERT_EQ(unlink((dir / ("B/f" + std::to_string(i))).c_str()), 0);
  // With a bound of 100 even three of three deletions pass, so only the vanished-side check can
  // stop this run.
  const Spawned vanished = run({"--delete", "--max-delete=100"});
  EXPECT_EQ(vanished.status, 2);
  // Only the start of the message is compared; the length must match the literal, here 55
  // characters and 64 below.
  EXPECT_EQ(vanished.err.substr(0, 55), "twinfold: side B missing for 3 of 3 recorded pairs (fir");
  expect_untouched(3);
  const Spawned bound = run({"--delete", "--force"});
  EXPECT_EQ(bound.status, 2);
  EXPECT_EQ(bound.err.substr(0, 64),
            "twinfold: 3 deletions of 3 recorded pairs exceed --max-delete=50");
  expect_untouched(3);
  // All three deletions need both options: --force for the vanished side and 100 for the bound.
  const Spawned all = run({"--delete", "--force", "--max-delete=100"});
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_TRUE(names_in(dir / "A").empty());
  EXPECT_EQ(names_in(dir / "home/data/Trash/files").size(), 3u);
}

}  // namespace
}  // namespace e2e
