// --require: a run starts only when every path it names is there, such as a
// marker file on a stick that must be mounted; otherwise nothing is touched.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "twinfold_e2e.h"

namespace e2e {
namespace {

struct RequireCase {
  const char* name;
  std::vector<std::string> args;  // before the control file
  int status;
  std::string err;  // standard error after the options are taken
};
void PrintTo(const RequireCase& c, std::ostream* os) {
  *os << c.name;
}

constexpr const char* kSummary = "twinfold: 1 pair: 1 copied, 0 in step, 0 not settled\n";
constexpr const char* kMissing =
    ": No such file or directory; nothing was changed (is its drive mounted?)\n";

class RequireTest : public TwinfoldTest, public ::testing::WithParamInterface<RequireCase> {
 protected:
  void SetUp() override {
    TwinfoldTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(mkdir((dir / "stick").c_str(), 0755), 0);
    ASSERT_TRUE(write_file(dir / "stick/.mark", ""));
    ASSERT_EQ(symlink("stick/gone", (dir / "dangling").c_str()), 0);
    ASSERT_TRUE(make_file(dir / "a.txt", "A", kBase));
    ASSERT_TRUE(write_file(dir / "pairs.txt", kControl));
  }
  const std::string kControl = "a.txt stick/b.txt\n";
};

// Each required path is asked in turn; the first missing one stops the run
// before the control file is opened, so the work file is never made.
TEST_P(RequireTest, StartsOnlyWhenEveryRequiredPathIsThere) {
  const RequireCase& c = GetParam();
  std::vector<std::string> argv = {TWINFOLD_BINARY, "--yes"};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  argv.push_back("pairs.txt");
  const Spawned run = spawn(argv, {.cwd = dir.path()});
  EXPECT_EQ(run.status, c.status) << run.err;
  EXPECT_EQ(run.err, c.err);
  if (c.status == 0) {
    EXPECT_EQ(read_file(dir / "stick/b.txt"), "A");
    return;
  }
  EXPECT_EQ(read_file(dir / "pairs.txt"), kControl);
  EXPECT_FALSE(exists(dir / "stick/b.txt"));
  EXPECT_FALSE(exists(dir / "rqx.rqx"));
}

INSTANTIATE_TEST_SUITE_P(
    Paths, RequireTest,
    ::testing::Values(RequireCase{"marker_there", {"--require=stick/.mark"}, 0, kSummary},
                      RequireCase{"directory_there", {"--require", "stick"}, 0, kSummary},
                      RequireCase{"marker_missing",
                                  {"--require=stick/.mark", "--require=stick/.other"},
                                  2,
                                  std::string("twinfold: required path 'stick/.other'") + kMissing},
                      RequireCase{"first_missing_named",
                                  {"--require=nothing", "--require=stick/.other"},
                                  2,
                                  std::string("twinfold: required path 'nothing'") + kMissing},
                      RequireCase{"dangling_link_is_missing",
                                  {"--require=dangling"},
                                  2,
                                  std::string("twinfold: required path 'dangling'") + kMissing},
                      RequireCase{"control_bytes_quoted",
                                  {"--require=no\033[2J"},
                                  2,
                                  std::string("twinfold: required path 'no\\033[2J'") + kMissing},
                      RequireCase{"empty_refused",
                                  {"--require=stick/.mark", "--require="},
                                  2,
                                  "twinfold: option '--require' needs a path\n"
                                  "Try 'twinfold --help' for more information.\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// On a terminal the notice is on the screen, below where the pairs would
// have been shown, and the program ends without a closing prompt.
TEST_F(TwinfoldTest, MissingRequiredPathIsShownOnTheScreen) {
  ASSERT_TRUE(write_file(dir / "pairs.txt", "a.txt b.txt\n"));
  ASSERT_TRUE(make_file(dir / "a.txt", "A", kBase));
  auto s = start_at_prompt(twinfold({"--require=/media/stick/.twinfold", "pairs.txt"}));
  s->send_keys("Enter");
  EXPECT_EQ(s->exit_status(), 2);
  const Screen seen = s->screen();
  EXPECT_EQ(seen.row(20),
            std::string(9, ' ') + "required path /media/stick/.twinfold: No such file or directory")
      << seen.dump();
  EXPECT_EQ(seen.row(21), std::string(9, ' ') + "nothing was changed (is its drive mounted?)")
      << seen.dump();
  EXPECT_FALSE(exists(dir / "b.txt"));
  EXPECT_FALSE(exists(dir / "rqx.rqx"));
}

}  // namespace
}  // namespace e2e
