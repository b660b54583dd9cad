// The run's own files against what stands around the program: closed
// standard streams, and what another user leaves at the work file's name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "twinfold_e2e.h"

namespace e2e {
namespace {

class RunFilesSafetyTest : public TwinfoldTest {
 protected:
  // A pair to copy and a pair that is reported, in sub, a directory of dir.
  std::string make_run(const std::string& sub) {
    const std::string d = dir / sub;
    EXPECT_EQ(mkdir(d.c_str(), 0755), 0);
    EXPECT_TRUE(make_file(d + "/a.txt", "A", kBase));
    EXPECT_TRUE(write_file(d + "/pairs.txt", "a.txt b.txt\nx1.txt x2.txt\n"));
    return d;
  }
};

// Started with its standard streams closed, the program must not let the
// control or work file take descriptors 0 to 2: its error lines and
// reasons would then be written into the new control file.
TEST_F(RunFilesSafetyTest, ClosedStandardStreamsWriteNothingIntoTheRunsFiles) {
  const std::string open_dir = make_run("open");
  const std::string closed_dir = make_run("closed");
  const Spawned open = spawn({TWINFOLD_BINARY, "--yes", "pairs.txt"}, {.cwd = open_dir});
  ASSERT_EQ(open.status, 1) << open.err;
  const Spawned closed =
      spawn({"sh", "-c", "exec \"$0\" --yes pairs.txt <&- >&- 2>&-", TWINFOLD_BINARY},
            {.cwd = closed_dir});
  EXPECT_EQ(closed.status, 1);
  EXPECT_EQ(closed.out, "");
  EXPECT_EQ(closed.err, "");
  EXPECT_EQ(read_file(closed_dir + "/pairs.txt"), read_file(open_dir + "/pairs.txt"));
  EXPECT_EQ(read_file(closed_dir + "/b.txt"), "A");
  EXPECT_EQ(names_in(closed_dir), (std::vector<std::string>{"a.txt", "b.txt", "pairs.txt"}));
}

}  // namespace
}  // namespace e2e
