// faultfs itself: reads that fail past an offset, the latency before every
// call, and the refusals that send the program down its fallbacks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "fault_mount.h"

namespace e2e {
namespace {

using FaultfsTest = ShareTest;

TEST_F(FaultfsTest, NoByteOfTheNamedFilesFromTheOffsetOnCanBeRead) {
  const std::string content = pattern(30000);
  for (const char* d : {"/sub", "/short"}) ASSERT_EQ(mkdir((share() + d).c_str(), 0755), 0);
  ASSERT_TRUE(write_file(share() + "/bad.bin", content));
  ASSERT_TRUE(write_file(share() + "/sub/bad.bin", content));
  ASSERT_TRUE(write_file(share() + "/short/bad.bin", content.substr(0, 100)));
  ASSERT_TRUE(write_file(share() + "/other.bin", content));
  ASSERT_NO_FATAL_FAILURE(mount_share({"--eio-after=20000", "--eio-name=bad.bin"}));
  if (IsSkipped()) return;

  const struct {
    const char* file;
    off_t offset;
    size_t size;
    ssize_t want;  // bytes read, or -1 for EIO
  } cases[] = {
      {"bad.bin", 0, 20000, 20000},
      {"bad.bin", 0, 65536, 20000},  // reaching past the offset: the bytes before it
      {"bad.bin", 19990, 100, 10},
      {"bad.bin", 20000, 1, -1},
      {"bad.bin", 25000, 4096, -1},
      {"sub/bad.bin", 20000, 1, -1},
      {"short/bad.bin", 0, 65536, 100},  // ending before the offset: read whole
      {"short/bad.bin", 100, 10, 0},
      {"other.bin", 0, 65536, 30000},
      {"other.bin", 20000, 100, 100},
  };
  static char buf[65536];
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " at " + std::to_string(c.offset));
    const int fd = open((mnt() + "/" + c.file).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << strerror(errno);
    const ssize_t n = pread(fd, buf, c.size, c.offset);
    const int err = errno;
    close(fd);
    if (c.want < 0) {
      EXPECT_EQ(n, -1);
      EXPECT_EQ(err, EIO) << strerror(err);
    } else {
      ASSERT_EQ(n, c.want) << strerror(err);
      EXPECT_EQ(std::string(buf, static_cast<size_t>(n)),
                content.substr(static_cast<size_t>(c.offset), static_cast<size_t>(n)));
    }
  }
}
// Every operation waits the latency first: each round makes at least
// kCalls calls of the share (create, write, flush, open, read, rename, unlink).
TEST_F(FaultfsTest, LatencyComesBeforeEveryOperation) {
  constexpr int kLatencyMs = 10;
  constexpr int kRounds = 10;
  constexpr int kCalls = 7;
  ASSERT_NO_FATAL_FAILURE(mount_share({"--latency-us=" + std::to_string(kLatencyMs * 1000)}));
  if (IsSkipped()) return;
  const auto start = Clock::now();
  for (int i = 0; i < kRounds; ++i) {
    const std::string name = mnt() + "/f" + std::to_string(i);
    ASSERT_TRUE(write_file(name, "x"));
    ASSERT_EQ(read_file(name), "x");
    ASSERT_EQ(rename(name.c_str(), (name + ".moved").c_str()), 0);
    ASSERT_EQ(unlink((name + ".moved").c_str()), 0);
  }
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  EXPECT_GE(took.count(), kRounds * kCalls * kLatencyMs);
}

// The refusals that send the program down its fallbacks, and the calls themselves without them.
TEST_F(FaultfsTest, RenameFlagsAndLinksAreRefusedOnlyWhenAsked) {
  enum class Call { kRenameNoReplace, kRename, kLink };
  const struct {
    std::vector<std::string> options;
    Call call;
    bool target_exists;
    int want;  // errno, or 0
  } cases[] = {
      {{}, Call::kRenameNoReplace, false, 0},
      {{}, Call::kRenameNoReplace, true, EEXIST},
      {{"--no-rename-flags"}, Call::kRenameNoReplace, false, EINVAL},
      {{"--no-rename-flags"}, Call::kRename, true, 0},
      {{}, Call::kLink, false, 0},
      {{"--no-links"}, Call::kLink, false, EPERM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.options) + " call " +
                 std::to_string(static_cast<int>(c.call)));
    ASSERT_TRUE(write_file(share() + "/from", "from"));
    ASSERT_TRUE(!exists(share() + "/to") || unlink((share() + "/to").c_str()) == 0);
    if (c.target_exists) {
      ASSERT_TRUE(write_file(share() + "/to", "to"));
    }
    ASSERT_NO_FATAL_FAILURE(mount_share(c.options));
    if (IsSkipped()) return;
    const std::string from = mnt() + "/from";
    const std::string to = mnt() + "/to";
    int r = 0;
    switch (c.call) {
      case Call::kRenameNoReplace:
        r = renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
        break;
      case Call::kRename:
        r = rename(from.c_str(), to.c_str());
        break;
      case Call::kLink:
        r = link(from.c_str(), to.c_str());
        break;
    }
    EXPECT_EQ(r == 0 ? 0 : errno, c.want) << strerror(errno);
    unmount_share();
    // A refused call changes nothing; a done one leaves "from" at "to".
    EXPECT_EQ(read_file(share() + "/to"), c.want == 0 ? "from" : c.target_exists ? "to" : "");
    EXPECT_EQ(exists(share() + "/to"), c.want == 0 || c.target_exists);
  }
}

}  // namespace
}  // namespace e2e
