// A later run that copies to a target removes the temporary copies a killed
// run left beside it, and says so with --verbose.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "twinfold_e2e.h"

namespace e2e {
namespace {

class LeftoversTest : public TwinfoldTest {};

TEST_F(LeftoversTest, AVerboseCopyRemovesAndNamesAKilledRunsCopy) {
  ASSERT_TRUE(make_file(dir / "a", "older", kBase));
  ASSERT_TRUE(make_file(dir / "b", "the newer text", kBase + 100));
  ASSERT_TRUE(make_file(dir / ".a.twinfold-Xy12Z9", "a killed run's copy", kBase + 100));
  ASSERT_TRUE(make_file(dir / ".a.twinfold-Xy12Z9.keep", "not the pattern", kBase));
  ASSERT_TRUE(write_file(dir / "pairs.txt", "a b\n"));
  // The leftover's status-change time before the run's start, on the kernel's coarse clock.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));

  test_support::SpawnOptions options;
  options.cwd = dir.path();
  const test_support::Spawned r =
      test_support::spawn({TWINFOLD_BINARY, "--yes", "--verbose", "pairs.txt"}, options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "twinfold: removed .a.twinfold-Xy12Z9, a copy an earlier run left unfinished\n"
            "twinfold: copied b over a\n"
            "twinfold: 1 pair: 1 copied, 0 in step, 0 not settled\n");
  EXPECT_EQ(read_file(dir / "a"), "the newer text");
  EXPECT_EQ(names_in(dir.path()),
            (std::vector<std::string>{".a.twinfold-Xy12Z9.keep", "a", "b", "pairs.txt"}));
}

}  // namespace
}  // namespace e2e
