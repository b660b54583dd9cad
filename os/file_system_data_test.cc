// Reads, writes, copies and a file's status over RealFileSystem and
// FakeFileSystem: descriptors keep their own positions and outlive the
// names they were opened by.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <span>
#include <string>
#include <vector>

#include "os/file_system.h"
#include "os/file_system_subject.h"

namespace {

// Runs each test body once per kind of file system. Handles are locals of the test bodies and
// close through fs(), so they must be gone before subject_ is replaced or destroyed.
class FileDataTest : public ::testing::TestWithParam<FsSubjectKind> {
 protected:
  void SetUp() override {
    subject_ = GetParam().make();
    ASSERT_FALSE(subject_->root().empty()) << "cannot make a temporary directory";
  }
  FileSystem& fs() { return subject_->fs(); }
  std::string path(std::string_view name) const { return *subject_ / name; }

  // A new file beside the others, open for reading and writing.
  FileHandle temp() {
    // make_temp writes the chosen name over the six X's, so it needs a string of its own to
    // change. The name is dropped afterwards: callers reach the file through the handle alone.
    std::string name = path(".t.XXXXXX");
    int fd = -1;
    EXPECT_TRUE(fs().make_temp(name.data(), fd).ok());
    return FileHandle(&fs(), fd);
  }
  FileHandle open(std::string_view name) {
    int fd = -1;
    FileInfo info;
    // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
    // returns a value. The test goes on with whatever descriptor the call left.
    EXPECT_TRUE(fs().open_read(path(name).c_str(), fd, info).ok());
    return FileHandle(&fs(), fd);
  }
  // Makes a single read. The empty string stands for the end of the file, and a failure comes back
  // as "error" with its errno, so that a comparison in the caller fails and shows the number.
  std::string read_some(int fd, size_t max) {
    std::vector<char> buf(max);
    size_t got = 0;
    const Status s = fs().read(fd, buf, got);
    return s.ok() ? std::string(buf.data(), got) : "error " + std::to_string(s.error);
  }

  std::unique_ptr<FsSubject> subject_;
};

TEST_P(FileDataTest, DescriptorsKeepTheirOwnPositions) {
  FileHandle out = temp();
  ASSERT_TRUE(fs().write(out.get(), "hello ").ok());
  ASSERT_TRUE(fs().write(out.get(), "world").ok());
  FileInfo info;
  ASSERT_TRUE(fs().fstat(out.get(), info).ok());
  EXPECT_EQ(info.size, 11);
  ASSERT_TRUE(subject_->make("src", "file:hello world"));
  FileHandle first = open("src");
  // A second open, not a duplicate of the first descriptor, which would share its position.
  FileHandle second = open("src");
  EXPECT_EQ(read_some(first.get(), 4), "hell");
  EXPECT_EQ(read_some(second.get(), 2), "he");
  // The first reader stands at 4 of 11 bytes, so 7 are left, whatever the second one has read
  // meanwhile.
  EXPECT_EQ(read_some(first.get(), 100), "o world");
  EXPECT_EQ(read_some(first.get(), 100), "");
  // A copy goes on from each descriptor's position, and moves both.
  FileHandle copy = temp();
  ASSERT_TRUE(fs().write(copy.get(), ">").ok());
  size_t moved = 0;
  // The second reader stands at 2: 5 bytes ("llo w") take it to 7, the next call asks for 100 and
  // gets the remaining 4 ("orld"), and the third finds the end and moves 0.
  ASSERT_TRUE(fs().copy_range(second.get(), copy.get(), 5, moved).ok());
  EXPECT_EQ(moved, 5u);
  ASSERT_TRUE(fs().copy_range(second.get(), copy.get(), 100, moved).ok());
  EXPECT_EQ(moved, 4u);
  ASSERT_TRUE(fs().copy_range(second.get(), copy.get(), 100, moved).ok());
  EXPECT_EQ(moved, 0u);
  ASSERT_TRUE(fs().write(copy.get(), "<").ok());
  ASSERT_TRUE(fs().fstat(copy.get(), info).ok());
  // One byte for ">", 9 copied and one for "<" make 11. A copy that left the target's position
  // behind would have had its bytes overwritten by "<", giving a smaller size.
  EXPECT_EQ(info.size, 11);
  EXPECT_EQ(read_some(second.get(), 100), "");
  // Only a descriptor open for writing takes a write.
  EXPECT_EQ(fs().write(first.get(), "x").error, EBADF);
  // The source is already at its end, so there is nothing to move, yet the read-only target must
  // still be refused.
  EXPECT_EQ(fs().copy_range(copy.get(), first.get(), 1, moved).error, EBADF);
}

// The copy made through two descriptors reads back whole.
TEST_P(FileDataTest, CopyRangeCopiesFromThePosition) {
  ASSERT_TRUE(subject_->make("src", "file:0123456789"));
  FileHandle in = open("src");
  EXPECT_EQ(read_some(in.get(), 3), "012");
  std::string name = path("dst.XXXXXX");
  int fd = -1;
  ASSERT_TRUE(fs().make_temp(name.data(), fd).ok());
  FileHandle out(&fs(), fd);
  size_t moved = 0;
  // Bounded, so that a copy that never ends fails instead of hanging.
  for (int round = 0; round < 10; ++round) {
    // Starting at 3, the rounds move "345", "678" and "9", and the fourth moves 0 and ends the
    // loop, well within the ten allowed.
    ASSERT_TRUE(fs().copy_range(in.get(), out.get(), 3, moved).ok());
    if (moved == 0) break;
  }
  EXPECT_EQ(moved, 0u);
  // describe takes a name relative to the root, so the root and the slash after it are cut off. By
  // now name holds the characters make_temp put in.
  EXPECT_EQ(subject_->describe(name.substr(subject_->root().size() + 1)), "file:3456789");
}

TEST_P(FileDataTest, AnOpenFileOutlivesItsName) {
  using Change = Status (*)(FileSystem&, const FsSubject&);
  const struct {
    const char* name;
    Change change;
  } cases[] = {
      {"removed", [](FileSystem& fs, const FsSubject& s) { return fs.remove((s / "f").c_str()); }},
      {"renamed away",
       [](FileSystem& fs, const FsSubject& s) {
         return fs.rename((s / "f").c_str(), (s / "g").c_str(), RenameMode::kReplace);
       }},
      {"another renamed over it",
       [](FileSystem& fs, const FsSubject& s) {
         return fs.rename((s / "new").c_str(), (s / "f").c_str(), RenameMode::kReplace);
       }},
      {"exchanged",
       [](FileSystem& fs, const FsSubject& s) {
         return fs.rename((s / "new").c_str(), (s / "f").c_str(), RenameMode::kExchange);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case changes the names f and new, so it starts from a fresh directory. The previous
    // round's handle has already closed, since it went out of scope with that round.
    subject_ = GetParam().make();
    ASSERT_TRUE(subject_->lay_out({{"f", "file:old"}, {"new", "file:new"}}));
    FileHandle in = open("f");
    FileInfo before;
    ASSERT_TRUE(fs().fstat(in.get(), before).ok());
    ASSERT_TRUE(c.change(fs(), *subject_).ok());
    // In the last two cases the name f now leads to the file holding "new", so reading "old" shows
    // that the descriptor follows the file and not the name.
    EXPECT_EQ(read_some(in.get(), 100), "old");
    FileInfo after;
    ASSERT_TRUE(fs().fstat(in.get(), after).ok());
    EXPECT_EQ(after.ino, before.ino);
    EXPECT_TRUE(in.close().ok());
  }
}

// A change of owner clears set-user-ID, and set-group-ID where the group
// may run the file: so it must come before the mode is set.
TEST_P(FileDataTest, ChangeOfOwnerClearsSetIdBits) {
  const struct {
    // 04755 loses set-user-ID and 02755 loses set-group-ID. In 02745 the group digit is 4, without
    // execute, so set-group-ID stays; 0644 has nothing to lose.
    mode_t mode, after;
  } cases[] = {{04755, 0755}, {02755, 0755}, {02745, 02745}, {0644, 0644}};
  const Identity me = fs().identity();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    FileHandle f = temp();
    ASSERT_TRUE(fs().set_mode(f.get(), c.mode).ok());
    // Giving the file to its present owner, with -1 leaving the group alone, needs no privilege
    // but still counts as a change of owner.
    ASSERT_TRUE(fs().set_owner(f.get(), me.uid, static_cast<gid_t>(-1)).ok());
    FileInfo info;
    ASSERT_TRUE(fs().fstat(f.get(), info).ok());
    // The mask drops the file type and keeps the permission, set-ID and sticky bits.
    EXPECT_EQ(info.mode & 07777, c.after);
  }
}

TEST_P(FileDataTest, SetTimesSetsTheModificationTimeAlone) {
  FileHandle f = temp();
  const timespec mtime = {1'500'000'000, 123'456'789};
  ASSERT_TRUE(fs().set_times(f.get(), mtime).ok());
  FileInfo info;
  ASSERT_TRUE(fs().fstat(f.get(), info).ok());
  EXPECT_EQ(info.mtime.tv_sec, mtime.tv_sec);
  EXPECT_EQ(info.mtime.tv_nsec, mtime.tv_nsec);
  // Nanoseconds may run up to 999,999,999; one more must be refused.
  const Status s = fs().set_times(f.get(), {1, 1'000'000'000});
  EXPECT_EQ(s.error, EINVAL);
  EXPECT_STREQ(s.what, "times");
}

// The attribute calls give the size asked for into an empty buffer, and
// fail ERANGE into one too small.
TEST_P(FileDataTest, ExtendedAttributesListAndRead) {
  ASSERT_TRUE(subject_->make("f", "file:F"));
  const std::string name = path("f");
  FileHandle f = open("f");
  const Status set = fs().set_xattr(f.get(), "user.a", "1");
  // ENOTSUP and EOPNOTSUPP are the same number on Linux. The skip therefore has to come before the
  // "bare" case, which expects that very error for a name without a namespace prefix.
  if (set.error == ENOTSUP) GTEST_SKIP() << "no user attributes here";
  ASSERT_TRUE(set.ok());
  ASSERT_TRUE(fs().set_xattr(f.get(), "user.bb", "22").ok());
  const Status bare = fs().set_xattr(f.get(), "bare", "x");
  EXPECT_EQ(bare.error, EOPNOTSUPP);
  EXPECT_STREQ(bare.what, "attributes");

  size_t len = 0;
  ASSERT_TRUE(fs().list_xattrs(name.c_str(), {}, len).ok());
  // sizeof a literal counts its closing NUL, as the list does: 7 + 8 = 15 bytes.
  EXPECT_EQ(len, sizeof "user.a" + sizeof "user.bb");
  char names[64];
  EXPECT_EQ(fs().list_xattrs(name.c_str(), std::span(names, 4), len).error, ERANGE);
  ASSERT_TRUE(fs().list_xattrs(name.c_str(), names, len).ok());
  std::vector<std::string> listed;
  // Each name is read up to its NUL and at steps over both. With user.a first it goes 0, 7, 15 and
  // stops at len.
  for (size_t at = 0; at < len; at += listed.back().size() + 1) listed.emplace_back(names + at);
  // The order in which the names are listed is not promised, so they are sorted before the
  // comparison.
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"user.a", "user.bb"}));

  char value[8];
  ASSERT_TRUE(fs().get_xattr(name.c_str(), "user.bb", {}, len).ok());
  EXPECT_EQ(len, 2u);
  EXPECT_EQ(fs().get_xattr(name.c_str(), "user.bb", std::span(value, 1), len).error, ERANGE);
  ASSERT_TRUE(fs().get_xattr(name.c_str(), "user.bb", value, len).ok());
  // A value carries no closing NUL, unlike a listed name, so the string is built from len.
  EXPECT_EQ(std::string(value, len), "22");
  const Status missing = fs().get_xattr(name.c_str(), "user.none", value, len);
  EXPECT_EQ(missing.error, ENODATA);
  EXPECT_STREQ(missing.what, "attributes");
  EXPECT_EQ(fs().list_xattrs(path("none").c_str(), names, len).error, ENOENT);
}

// Seeks over a file of data alone, as both show it, and a size set longer
// and shorter: what a longer size adds reads as zeros.
TEST_P(FileDataTest, SeeksAndSizesAsLinuxDoes) {
  ASSERT_TRUE(subject_->make("src", "file:0123456789"));
  FileHandle in = open("src");
  // The rows run in order on one descriptor. The end counts as a hole, so SEEK_HOLE from 4 gives
  // 10, while both queries starting at 10 fail. The last row must leave the position at 2 for the
  // read after the loop.
  const struct {
    int64_t offset;
    int whence;
    int64_t at;  // -1: fails ENXIO
  } seeks[] = {
      {3, SEEK_SET, 3},   {-2, SEEK_END, 8},   {0, SEEK_DATA, 0},   {4, SEEK_DATA, 4},
      {4, SEEK_HOLE, 10}, {10, SEEK_DATA, -1}, {10, SEEK_HOLE, -1}, {2, SEEK_SET, 2},
  };
  for (const auto& c : seeks) {
    SCOPED_TRACE(std::to_string(c.offset) + " whence " + std::to_string(c.whence));
    int64_t at = 0;
    const Status s = fs().seek(in.get(), c.offset, c.whence, at);
    EXPECT_EQ(s.error, c.at < 0 ? ENXIO : 0);
    if (c.at >= 0) {
      EXPECT_EQ(at, c.at);
    }
  }
  EXPECT_EQ(read_some(in.get(), 3), "234");  // from where the last seek put it

  FileHandle out = temp();
  ASSERT_TRUE(fs().write(out.get(), "abc").ok());
  ASSERT_TRUE(fs().set_size(out.get(), 6).ok());
  FileInfo info;
  ASSERT_TRUE(fs().fstat(out.get(), info).ok());
  EXPECT_EQ(info.size, 6);
  ASSERT_TRUE(fs().set_size(out.get(), 2).ok());
  ASSERT_TRUE(fs().fstat(out.get(), info).ok());
  EXPECT_EQ(info.size, 2);
  // Shrinking to 2 cut off the "c"; growing again must show zeros there and not bring the old byte
  // back.
  ASSERT_TRUE(fs().set_size(out.get(), 4).ok());
  int64_t at = 0;
  // Setting the size does not move the position, which is still 3 after the write, so the read
  // needs a seek to the start.
  ASSERT_TRUE(fs().seek(out.get(), 0, SEEK_SET, at).ok());
  // The length is given because a string made from the literal alone would end at the first NUL,
  // after "ab".
  EXPECT_EQ(read_some(out.get(), 10), std::string("ab\0\0", 4));
}

INSTANTIATE_TEST_SUITE_P(Both, FileDataTest, ::testing::ValuesIn(kFsSubjectKinds), fs_subject_name);

}  // namespace
