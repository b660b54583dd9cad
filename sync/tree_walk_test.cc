/*
 * Builds small pairs of trees under a temporary directory, walks them side by side and compares
 * the whole ordered trace with an expected list. The fixture makes the tops a and b before each
 * test, make fills them, and walk opens both and runs a TreeWalk that calls back into a Recorder.
 * The Recorder turns each callback into one string, so order, kinds, depth and read errors are all
 * checked by a single vector comparison.
 */
#include "sync/tree_walk.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/file_helpers.h"
#include "tests/support/temp_dir.h"

namespace {

using test_support::TempDir;
using test_support::write_file;

char letter(EntryKind kind) {
  switch (kind) {
    case EntryKind::kAbsent:
      return '-';
    case EntryKind::kRegular:
      return 'f';
    case EntryKind::kDirectory:
      return 'd';
    case EntryKind::kSymlink:
      return 'l';
    case EntryKind::kDevice:
      return 'c';
    case EntryKind::kFifo:
      return 'p';
    case EntryKind::kSocket:
      return 's';
    case EntryKind::kAvoided:
      return 'x';
  }
  // The switch has no default, so a compiler can warn when a new kind lacks a letter; only a value
  // outside the enumerators gets here.
  return '?';
}

// Each entry as "REL KIND_A KIND_B DEPTH", entering every directory unless
// its name is in skip; each unreadable directory as "! SIDE REL".
class Recorder : public WalkVisitor {
 public:
  explicit Recorder(std::vector<std::string> skip = {}) : skip_(std::move(skip)) {}
  bool visit(const WalkEntry& e) override {
    seen.push_back(std::string(e.rel) + " " + letter(e.a) + letter(e.b) + " " +
                   std::to_string(e.depth));
    // The name must be the tail of rel: for "a/x" the last one character, "x".
    EXPECT_EQ(e.rel.substr(e.rel.size() - e.name.size()), e.name);
    for (const std::string& s : skip_) {
      if (e.name == s) return false;
    }
    return true;
  }
  void unreadable(Side side, std::string_view rel, int error) override {
    seen.push_back(std::string("! ") + (side == Side::kA ? "A " : "B ") + std::string(rel) + " " +
                   std::to_string(error));
  }
  std::vector<std::string> seen;

 private:
  std::vector<std::string> skip_;
};

class TreeWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkdir((dir / "a").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "b").c_str(), 0755), 0);
  }
  // Paths are made in the order given and mkdir makes one level, so a directory must be listed
  // before what stands in it.
  void make(const std::vector<std::string>& paths) {
    for (const std::string& p : paths) {
      if (p.ends_with('/')) {
        ASSERT_EQ(mkdir((dir / p).c_str(), 0755), 0) << p;
      } else {
        ASSERT_TRUE(write_file(dir / p, "x")) << p;
      }
    }
  }
  // Entries are appended to the recorder, so each walk to be compared needs a fresh one. The
  // descriptors and avoided, which TreeWalk sees only through a span, live until run returns.
  std::vector<std::string> walk(Recorder& recorder, std::vector<FileId> avoided = {}) {
    const Fd a(::open((dir / "a").c_str(), O_RDONLY | O_DIRECTORY));
    const Fd b(::open((dir / "b").c_str(), O_RDONLY | O_DIRECTORY));
    TreeWalk(a.get(), b.get(), avoided).run(recorder);
    return recorder.seen;
  }
  TempDir dir;
};

// Names sorted one directory at a time give the byte order of whole paths
// only when a directory sorts as if it ended in '/': "a b" and "a.c" come
// before "a/x", "a0" after it.
TEST_F(TreeWalkTest, WholePathsInByteOrderAcrossBothSides) {
  // The bytes that decide are space 0x20, '-' 0x2D, '.' 0x2E, '/' 0x2F and '0' 0x30. Bytes compare
  // as unsigned, so the name starting with 0xC3 comes last.
  make({"a/a/", "a/a/x", "a/a b", "b/a.c", "a/a0", "b/a/", "b/a/y", "b/a-", "a/B", "b/\xC3\xA9"});
  Recorder recorder;
  const std::vector<std::string> want = {
      "B f- 0",   "a b f- 0", "a- -f 0", "a.c -f 0",      "a dd 0",
      "a/x f- 1", "a/y -f 1", "a0 f- 0", "\xC3\xA9 -f 0",
  };
  EXPECT_EQ(walk(recorder), want);
}

TEST_F(TreeWalkTest, KindsOnEachSideAndNoLinkFollowed) {
  make({"a/f", "b/f/", "b/f/inner", "a/sub/", "a/sub/g", "b/sub/", "b/sub/g", "a/empty/"});
  // The target is a real directory beside each link, so a walk that followed links would show
  // "link dd 0" and then link/g.
  ASSERT_EQ(symlink("sub", (dir / "a/link").c_str()), 0);
  ASSERT_EQ(symlink("sub", (dir / "b/link").c_str()), 0);
  ASSERT_EQ(mkfifo((dir / "b/pipe").c_str(), 0644), 0);
  Recorder recorder({"f"});  // the file against a directory is not entered
  const std::vector<std::string> want = {
      "empty d- 0", "f fd 0", "link ll 0", "pipe -p 0", "sub dd 0", "sub/g ff 1",
  };
  EXPECT_EQ(walk(recorder), want);
}

TEST_F(TreeWalkTest, ASkippedDirectoryIsNotEntered) {
  make({"a/keep/", "a/keep/x", "a/skip/", "a/skip/y", "b/skip/", "b/skip/z"});
  Recorder recorder({"skip"});
  const std::vector<std::string> want = {"keep d- 0", "keep/x f- 1", "skip dd 0"};
  EXPECT_EQ(walk(recorder), want);
}

TEST_F(TreeWalkTest, TheAvoidedFileIsToldApartUnderAnyName) {
  make({"a/ctl.txt", "a/sub/", "b/other.txt"});
  // The hard link shares the inode but not the name, so it is matched by inode number, while
  // ctl.txt matches by both.
  ASSERT_EQ(link((dir / "a/ctl.txt").c_str(), (dir / "a/sub/again").c_str()), 0);
  struct stat st;
  ASSERT_EQ(stat((dir / "a/ctl.txt").c_str(), &st), 0);
  Recorder recorder;
  const std::vector<std::string> want = {"ctl.txt x- 0", "other.txt -f 0", "sub d- 0",
                                         "sub/again x- 1"};
  EXPECT_EQ(walk(recorder, {{st.st_dev, st.st_ino, "ctl.txt"}}), want);
}

// Run as root, the walk goes in a child that has become nobody, whom the
// closed directory keeps out.
TEST_F(TreeWalkTest, AnUnreadableDirectoryIsSaidAndTheRestWalked) {
  make({"a/closed/", "a/closed/x", "b/closed/", "b/open/", "b/open/y"});
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  // Closed only after make has put x inside. Side A fails to open first, which ends the entry into
  // closed for side B as well.
  ASSERT_EQ(chmod((dir / "a/closed").c_str(), 0), 0);
  const std::vector<std::string> want = {"closed dd 0", "! A closed " + std::to_string(EACCES),
                                         "open -d 0", "open/y -f 1"};
  if (geteuid() != 0) {
    Recorder recorder;
    EXPECT_EQ(walk(recorder), want);
    return;
  }
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    constexpr uid_t kNobody = 65534;
    // Groups go before the user, since a process that has given up root may no longer change them.
    if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
        setresuid(kNobody, kNobody, kNobody) != 0) {
      _exit(2);
    }
    Recorder recorder;
    // The child reports only through its exit status, and _exit keeps it from running the parent's
    // test teardown.
    _exit(walk(recorder) == want ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the walk differed, 2: could not become nobody";
}

}  // namespace
