// --quiet, for cron: no screen, and on standard error the unsettled pairs
// and fatal errors alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "twinfold_e2e.h"

namespace e2e {
namespace {

using QuietTest = MixedPairsTest;

// Without a terminal and without --yes (quiet implies it): the run goes to
// its end; standard error holds the one unsettled pair, standard output
// nothing, not even the error line; no summary, no copy line.
TEST_F(QuietTest, OnlyUnsettledPairsReachStandardError) {
  const struct {
    std::vector<std::string> args;
    const char* old_txt;
  } cases[] = {
      {{"-q", "pairs.txt"}, "newer"},
      {{"pairs.txt", "--quiet"}, "newer"},
      {{"--quiet", "--dry-run", "pairs.txt"}, "old"},  // no "would copy" line either
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    ASSERT_TRUE(make_file(dir / "old.txt", "old", kBase));
    ASSERT_TRUE(write_file(dir / "pairs.txt", kControl));
    const Spawned r = twinfold_in_dir(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "twinfold: gone1 gone2: both files are missing\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(dir / "old.txt"), c.old_txt);
  }
}

// A run with nothing to report is silent, and a fatal error is still said.
TEST_F(QuietTest, SettledRunIsSilentAndAFatalErrorIsSaid) {
  ASSERT_TRUE(write_file(dir / "pairs.txt", "new.txt old.txt\n"));
  const Spawned settled = twinfold_in_dir({"-q", "pairs.txt"});
  EXPECT_EQ(settled.status, 0);
  EXPECT_EQ(settled.err, "");
  EXPECT_EQ(settled.out, "");
  EXPECT_EQ(read_file(dir / "old.txt"), "newer");
  const Spawned missing = twinfold_in_dir({"-q", "no-such-list.txt"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err, "control: No such file or directory\n");
  EXPECT_FALSE(exists(dir / "rqx.rqx"));
}

// In a terminal --quiet draws no screen and leaves its mode alone: the
// pane shows the unsettled pair's line alone.
TEST_F(QuietTest, DrawsNoScreenInATerminal) {
  auto s = start(twinfold({"--quiet", "pairs.txt"}));
  EXPECT_EQ(s->exit_status(), 1);
  const Screen seen = s->screen();
  EXPECT_EQ(seen.row(1), "twinfold: gone1 gone2: both files are missing") << seen.dump();
  EXPECT_TRUE(rows_blank(seen, 2, kRows)) << seen.dump();
  EXPECT_EQ(s->stty_before(), s->stty_after());
  EXPECT_EQ(read_file(dir / "old.txt"), "newer");
}

}  // namespace
}  // namespace e2e
