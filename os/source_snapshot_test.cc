#include "os/source_snapshot.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>

#include "os/fake_file_system.h"

namespace {

constexpr int64_t kTime = 1700000000;

// A file of twelve bytes at /s/f, read ahead within most bytes after setup.
struct SnapshotCase {
  const char* name;
  std::function<void(FakeFileSystem&)> setup;
  int64_t most;
  bool taken;
};

const SnapshotCase kSnapshotCases[] = {
    {"a regular file", [](FakeFileSystem&) {}, kSnapshotMost, true},
    {"a file of exactly the most", [](FakeFileSystem&) {}, 12, true},
    {"a file over the most", [](FakeFileSystem&) {}, 11, false},
    {"a link to the file",
     [](FakeFileSystem& fs) {
       ASSERT_TRUE(fs.add_file("/s/real", "twelve bytes", kTime));
       ASSERT_TRUE(fs.remove_tree("/s/f"));
       ASSERT_TRUE(fs.add_symlink("/s/f", "real"));
     },
     kSnapshotMost, false},
    {"a FIFO",
     [](FakeFileSystem& fs) { ASSERT_TRUE(fs.remove_tree("/s/f") && fs.add_fifo("/s/f")); },
     kSnapshotMost, false},
    {"replaced between its status and the open",
     [](FakeFileSystem& fs) {
       fs.before(FsCall::kOpenRead, 1,
                 [](FakeFileSystem& f) { f.add_file("/s/f", "other bytes!", kTime); });
     },
     kSnapshotMost, false},
    {"grown during the read",
     [](FakeFileSystem& fs) {
       fs.before(FsCall::kRead, 1, [](FakeFileSystem& f) { f.append("/s/f", " and more"); });
     },
     kSnapshotMost, false},
    {"written in place after the last read",
     [](FakeFileSystem& fs) {
       fs.before(FsCall::kFstat, 1,
                 [](FakeFileSystem& f) { f.write_file("/s/f", "TWELVE BYTES"); });
     },
     kSnapshotMost, false},
    {"a failed read", [](FakeFileSystem& fs) { fs.fail(FsCall::kRead, 1, EIO); }, kSnapshotMost,
     false},
    {"a failed open", [](FakeFileSystem& fs) { fs.fail(FsCall::kOpenRead, 1, EACCES); },
     kSnapshotMost, false},
};

// A file read ahead is given only whole, within the bound and as one
// version of a regular file: the first three cases try the bound, the
// others a link, a FIFO, or a change or a failure at one step of the read;
// only the first two may give bytes.
TEST(SourceSnapshotTest, GivesTheBytesOnlyOfOneWholeVersionOfARegularFile) {
  for (const SnapshotCase& c : kSnapshotCases) {
    SCOPED_TRACE(c.name);
    FakeFileSystem fs;
    ASSERT_TRUE(fs.add_file("/s/f", "twelve bytes", kTime));
    c.setup(fs);
    SourceSnapshot snap;
    snap.path = "left from before";
    EXPECT_EQ(take_snapshot(fs, "/s/f", c.most, snap), c.taken);
    if (c.taken) {
      EXPECT_EQ(snap.path, "/s/f");
      EXPECT_EQ(snap.bytes, "twelve bytes");
      EXPECT_EQ(snap.info.ino, fs.info("/s/f").ino);
      EXPECT_EQ(snap.info.size, 12);
    } else {
      EXPECT_TRUE(snap.path.empty());
      EXPECT_TRUE(snap.bytes.empty());
    }
    EXPECT_TRUE(fs.open_descriptors().empty()) << "a descriptor was left open";
  }
}

}  // namespace
