/*
 * Drives the progress line with made-up times and byte counts and reads row 9 back from the screen
 * model, so no test waits or copies anything. Each test clears the screen first, as the model is
 * shared.
 */
#include "sync/copy_progress.h"

#include <gtest/gtest.h>

#include <string>

#include "screen/screen.h"
#include "screen/screen_grid.h"

namespace {

constexpr int64_t kMs = 1'000'000;
constexpr int64_t kMiB = 1024 * 1024;

std::string row9() {
  return model_row_text(screen_model_for_test(), 9);
}

// Steps through a copy of 100 MiB at 10 MiB per 100 ms on a clock the test sets.
TEST(CopyProgressTest, ShownForLongCopiesOnlyAndWipedAtTheEnd) {
  cls();
  CopyProgress progress;
  progress.begin(100 * kMiB, 0);
  progress.step(10 * kMiB, 100 * kMs);
  progress.step(50 * kMiB, 900 * kMs);
  EXPECT_EQ(row9(), "") << "nothing during the first second";

  // The first draw comes past the 1000 ms delay: 60 MiB in 1.2 s is 50.0 MiB/s.
  progress.step(60 * kMiB, 1200 * kMs);
  EXPECT_EQ(row9(), "         copying: 60.0 of 100.0 MiB, 60%, 50.0 MiB/s");

  // Only 100 ms after the last draw, under the 250 ms period, so the old text stays.
  progress.step(62 * kMiB, 1300 * kMs);
  EXPECT_EQ(row9(), "         copying: 60.0 of 100.0 MiB, 60%, 50.0 MiB/s")
      << "redrawn at most a few times a second";

  progress.step(80 * kMiB, 1600 * kMs);
  EXPECT_EQ(row9(), "         copying: 80.0 of 100.0 MiB, 80%, 50.0 MiB/s");

  progress.end();
  EXPECT_EQ(row9(), "");
}

TEST(CopyProgressTest, ShortCopyLeavesTheRowAlone) {
  cls();
  locate(9, 1);
  screen_print("kept");
  CopyProgress progress;
  progress.begin(kMiB, 0);
  // At 10 ms nothing has been drawn, so end must not wipe the row.
  progress.step(kMiB, 10 * kMs);
  progress.end();
  EXPECT_EQ(row9(), "kept");
}

TEST(CopyProgressTest, EmptySourceShowsComplete) {
  cls();
  CopyProgress progress;
  progress.begin(0, 0);
  progress.step(0, 2000 * kMs);
  EXPECT_EQ(row9(), "         copying: 0.0 of 0.0 MiB, 100%, 0.0 MiB/s");
  progress.end();
  EXPECT_EQ(row9(), "");
}

}  // namespace
