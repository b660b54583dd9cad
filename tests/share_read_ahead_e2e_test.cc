// A run over a slow share with small sources to copy among its pairs.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "fault_mount.h"
#include "twinfold_e2e.h"

namespace e2e {
namespace {

// Small sources on the share are read by the look-ahead's threads while the
// run decides the pairs before them: the run's own thread reads the control
// file, not the sources; and each copy holds its source's bytes and time.
TEST_F(ShareTest, SmallSourcesAreReadAheadOfTheirCopies) {
  constexpr int kPairs = 300, kEvery = 10;
  std::string control;
  std::string settled;
  for (int i = 0; i < kPairs; ++i) {
    const std::string k = std::to_string(i), a = "r" + k + ".a", b = "r" + k + ".b";
    const bool copied = i % kEvery == kEvery - 1;
    const std::string text = copied ? "newer text of pair " + k : "same";
    ASSERT_TRUE(make_file(share() + "/" + a, text, kBase + (copied ? 100 : 0)));
    ASSERT_TRUE(make_file(share() + "/" + b, copied ? "older" : "same", kBase));
    control += settled_line(a, b, stamp_text(kBase), copied ? 5 : 4);
    settled += settled_line(a, b, stamp_text(kBase + (copied ? 100 : 0)),
                            static_cast<long long>(text.size()));
  }
  ASSERT_TRUE(write_file(share() + "/pairs.txt", control));
  ASSERT_NO_FATAL_FAILURE(run_on_slow_share(kPairs, kPairs / kEvery, kPairs - kPairs / kEvery));
  if (IsSkipped()) return;
  EXPECT_EQ(read_file(share() + "/pairs.txt"), settled);
  for (int i = kEvery - 1; i < kPairs; i += kEvery) {
    const std::string b = share() + "/r" + std::to_string(i) + ".b";
    EXPECT_EQ(read_file(b), "newer text of pair " + std::to_string(i)) << b;
    EXPECT_EQ(mtime_of(b).tv_sec, kBase + 100) << b;
  }
  std::istringstream counts(read_file(stats()));
  long getattrs_at_once = 0, getattrs = 0, main_reads = 0;
  counts >> getattrs_at_once >> getattrs >> main_reads;
  EXPECT_LT(main_reads, kPairs / kEvery / 2)
      << "getattrs at once, all, main reads: " << counts.str();
}

}  // namespace
}  // namespace e2e
