// The same behaviours run over RealFileSystem and FakeFileSystem, so that
// the fake behaves as Linux does wherever the callers rely on it.
#include "os/file_system.h"

#include <gtest/gtest.h>
#include <linux/limits.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "os/fake_file_system.h"
#include "os/file_system_subject.h"

namespace {

using Layout = std::vector<std::pair<std::string, std::string>>;

// A regular file, a directory, a FIFO, and links to each and to nothing.
const Layout kLayout = {
    {"f", "file:file"},        {"d", "dir"},     {"p", "fifo"},
    {"lf", "link:f"},          {"ld", "link:d"}, {"lp", "link:p"},
    {"dangling", "link:none"},
};

// Reads to the end in small pieces, so that the position must move on.
std::string read_all(FileSystem& fs, int fd) {
  // Reads from the descriptor's present position. A failed read ends the loop like the end of the
  // file does, so an error shows as a short result in the caller's comparison.
  std::string all;
  // Three bytes are fewer than the four of "file", so reading it takes at least two calls with
  // data and then one that gives 0.
  char buf[3];
  size_t got = 0;
  while (fs.read(fd, buf, got).ok() && got > 0) all.append(buf, got);
  return all;
}

// Runs each test over each kind of subject in kFsSubjectKinds, with a subject made anew in SetUp.
// A fatal failure in SetUp keeps the test body from running, so the bodies use the root without
// checking it.
class FileSystemTest : public ::testing::TestWithParam<FsSubjectKind> {
 protected:
  void SetUp() override {
    subject_ = GetParam().make();
    ASSERT_FALSE(subject_->root().empty()) << "cannot make a temporary directory";
  }
  FileSystem& fs() { return subject_->fs(); }
  std::string path(std::string_view name) const { return *subject_ / name; }

  std::unique_ptr<FsSubject> subject_;
};

// Success and presence are separate answers: looking at a directory, a FIFO or an unfollowed link
// succeeds, yet present stays false because none of them is a regular file.
TEST_P(FileSystemTest, StatGivesOnlyRegularFilesAsPresent) {
  ASSERT_TRUE(subject_->lay_out(kLayout));
  const struct {
    const char* name;
    // Governs only the last component: "dangling/under" fails with ENOENT even unfollowed, because
    // the link in the middle has to be resolved.
    bool follow;
    int error;
    bool present;
    mode_t type;
  } cases[] = {
      {"f", true, 0, true, S_IFREG},           {"d", true, 0, false, S_IFDIR},
      {"p", true, 0, false, S_IFIFO},          {"lf", true, 0, true, S_IFREG},
      {"lf", false, 0, false, S_IFLNK},        {"ld", true, 0, false, S_IFDIR},
      {"dangling", true, ENOENT, false, 0},    {"dangling", false, 0, false, S_IFLNK},
      {"none", true, ENOENT, false, 0},        {"f/under", true, ENOTDIR, false, 0},
      {"none/under", false, ENOENT, false, 0}, {"dangling/under", false, ENOENT, false, 0},
  };
  // The reference for the inode checks: "f" and the followed "lf" are the present cases, and both
  // must give this file's number.
  FileInfo file;
  ASSERT_TRUE(fs().stat(path("f").c_str(), file).ok());
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.follow ? " followed" : " not followed"));
    FileInfo info;
    info.ino = 12345;  // must be cleared on failure
    const Status s = fs().stat(path(c.name).c_str(), info, c.follow);
    EXPECT_EQ(s.error, c.error);
    EXPECT_STREQ(s.what, c.error == 0 ? "" : "status");
    EXPECT_EQ(info.present, c.present);
    EXPECT_EQ(info.mode & S_IFMT, c.type);
    // A failure leaves nothing of the old info; a link followed gives its target.
    if (c.error != 0) {
      EXPECT_EQ(info.ino, 0u);
    }
    if (c.present) {
      EXPECT_EQ(info.ino, file.ino);
    }
  }
}

// A path that exists but is no regular file gives an ok status and no descriptor, so callers must
// look at the descriptor as well as the status.
TEST_P(FileSystemTest, OpenReadOpensOnlyRegularFiles) {
  ASSERT_TRUE(subject_->lay_out(kLayout));
  const struct {
    const char* name;
    int error;
    bool opens;
  } cases[] = {
      {"f", 0, true},   {"lf", 0, true},         {"d", 0, false},
      {"ld", 0, false}, {"p", 0, false},  // and does not wait for a writer
      {"lp", 0, false}, {"none", ENOENT, false}, {"dangling", ENOENT, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts at a number that looks open, so that a call which refuses the path but leaves fd
    // alone is noticed.
    int fd = 7;
    FileInfo info;
    const Status s = fs().open_read(path(c.name).c_str(), fd, info);
    // Owns fd from here on, so it is closed however the iteration ends, also when an ASSERT
    // returns early.
    FileHandle handle(&fs(), fd);
    EXPECT_EQ(s.error, c.error);
    EXPECT_EQ(handle.is_open(), c.opens);
    EXPECT_EQ(info.present, c.opens);
    if (!c.opens) continue;
    EXPECT_EQ(read_all(fs(), fd), "file");
    FileInfo now;
    ASSERT_TRUE(fs().fstat(fd, now).ok());
    // The descriptor must be of the very file that info described when it was opened.
    EXPECT_EQ(now.ino, info.ino);
    EXPECT_EQ(now.size, 4);
    EXPECT_TRUE(handle.close().ok());
  }
}

// The sync rows show that only the parent has to exist: "none" and "d/none" pass, while "none/f"
// lacks its directory and "f/x" has a file in the place of one.
TEST_P(FileSystemTest, ProbesFailAsLinuxDoes) {
  ASSERT_TRUE(subject_->lay_out(kLayout));
  using Probe = Status (*)(FileSystem&, const char*);
  // The lambdas capture nothing, so they convert to the plain function pointer Probe and can stand
  // in the table.
  const Probe writable = [](FileSystem& fs, const char* p) { return fs.check_writable(p); };
  const Probe dir_writable = [](FileSystem& fs, const char* p) {
    return fs.check_directory_writable(p);
  };
  const Probe sync_dir = [](FileSystem& fs, const char* p) { return fs.sync_directory_of(p); };
  const struct {
    // Serves both as the trace label and as the text expected in a failed status.
    const char* what;
    Probe probe;
    const char* name;
    int error;
  } cases[] = {
      // Nothing is opened: a directory passes, and a FIFO no one reads.
      {"access", writable, "f", 0},
      {"access", writable, "lf", 0},
      {"access", writable, "d", 0},
      {"access", writable, "p", 0},
      {"access", writable, "none", ENOENT},
      {"access", writable, "dangling", ENOENT},
      {"access", dir_writable, "d", 0},
      {"access", dir_writable, "ld", 0},
      {"access", dir_writable, "f", EACCES},  // not executable
      {"access", dir_writable, "none", ENOENT},
      {"sync", sync_dir, "f", 0},
      {"sync", sync_dir, "none", 0},
      {"sync", sync_dir, "d/none", 0},
      {"sync", sync_dir, "none/f", ENOENT},
      {"sync", sync_dir, "f/x", ENOTDIR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " " + c.name);
    const Status s = c.probe(fs(), path(c.name).c_str());
    EXPECT_EQ(s.error, c.error);
    EXPECT_STREQ(s.what, c.error == 0 ? "" : c.what);
  }
}

TEST_P(FileSystemTest, RealPathResolvesEveryLink) {
  ASSERT_TRUE(subject_->lay_out(kLayout));
  ASSERT_TRUE(subject_->make("sub", "dir"));
  // A relative link counts from its own directory: from sub, "../lf" is the link beside "f", so
  // "sub/up" takes two links to reach the file.
  ASSERT_TRUE(subject_->make("sub/up", "link:../lf"));
  char file[PATH_MAX];
  // The expected path comes from the file system itself, since the temporary root may lie below a
  // link and then differs from its resolved form.
  ASSERT_TRUE(fs().real_path(path("f").c_str(), file).ok());
  char out[PATH_MAX];
  for (const char* name : {"f", "lf", "sub/up", "./sub//../lf", "d/../f"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(fs().real_path(path(name).c_str(), out).ok());
    EXPECT_STREQ(out, file);
  }
  const Status s = fs().real_path(path("dangling").c_str(), out);
  EXPECT_EQ(s.error, ENOENT);
  EXPECT_STREQ(s.what, "real path");
}

// The last case has four X's where the template needs six, hence EINVAL though its directory
// exists.
TEST_P(FileSystemTest, MakeTempCreatesOnlyInAnExistingDirectory) {
  ASSERT_TRUE(subject_->lay_out(kLayout));
  const struct {
    const char* name;
    int error;
  } cases[] = {
      {".f.XXXXXX", 0},         {"d/.f.XXXXXX", 0},  {"none/.f.XXXXXX", ENOENT},
      {"f/.f.XXXXXX", ENOTDIR}, {".f.XXXX", EINVAL},
  };
  const mode_t mask = fs().umask();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, because make_temp writes the chosen name over the X's in place.
    std::string name = path(c.name);
    int fd = -1;
    const Status s = fs().make_temp(name.data(), fd);
    FileHandle handle(&fs(), fd);
    EXPECT_EQ(s.error, c.error);
    EXPECT_EQ(handle.is_open(), c.error == 0);
    if (c.error != 0) {
      EXPECT_STREQ(s.what, "temporary file");
      continue;
    }
    EXPECT_EQ(name.find("XXXXXX"), std::string::npos);
    // describe takes a name relative to the root, so the root and the slash after it are cut off.
    // This has to come before the write below, as it expects an empty file.
    EXPECT_EQ(subject_->describe(name.substr(subject_->root().size() + 1)), "file:");
    FileInfo info;
    ASSERT_TRUE(fs().fstat(fd, info).ok());
    // The mask can only take bits away from 0600: 022 leaves 0600, while 0277 would leave 0400.
    EXPECT_EQ(info.mode & 07777, 0600 & ~mask);
    // Open for reading and writing, as mkostemp opens it.
    EXPECT_TRUE(fs().write(fd, "x").ok());
  }
  std::string first = path(".g.XXXXXX");
  // Both calls get the same template, so differing names can only come from what make_temp fills
  // in.
  std::string second = first;
  int fd1 = -1;
  int fd2 = -1;
  ASSERT_TRUE(fs().make_temp(first.data(), fd1).ok());
  FileHandle h1(&fs(), fd1);
  ASSERT_TRUE(fs().make_temp(second.data(), fd2).ok());
  FileHandle h2(&fs(), fd2);
  EXPECT_NE(first, second);
}

INSTANTIATE_TEST_SUITE_P(Both, FileSystemTest, ::testing::ValuesIn(kFsSubjectKinds),
                         fs_subject_name);

// Group 70 is stored but lies past the count of 2, so it is refused until may_chown admits any
// group.
TEST(InGroupTest, OwnSupplementaryOrAnyWithChown) {
  Identity id;
  id.gid = 100;
  id.may_chown = false;
  id.groups[0] = 50;
  id.groups[1] = 60;
  id.groups[2] = 70;  // past the count: not a group of id's
  id.group_count = 2;
  const struct {
    gid_t gid;
    bool may_chown;
    bool in;
  } cases[] = {
      {100, false, true}, {50, false, true}, {60, false, true}, {70, false, false},
      {0, false, false},  {70, true, true},  {0, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gid);
    id.may_chown = c.may_chown;
    EXPECT_EQ(in_group(id, c.gid), c.in);
  }
  id.may_chown = false;
  id.group_count = 1000;  // more than it holds: read no further than it holds
  // With the count cut to the array's size, groups[2] is now within it and 70 is found.
  EXPECT_TRUE(in_group(id, 70));
  // A negative count means no groups, so even the first entry, 50, is not matched.
  id.group_count = -1;
  EXPECT_FALSE(in_group(id, 50));
}

// A handle closes its descriptor once, through its file system, and gives
// the close's own status.
TEST(FileHandleTest, ClosesOnceThroughItsFileSystem) {
  FakeFileSystem fake;
  auto open = [&fake] {
    std::string name = "/.t.XXXXXX";
    int fd = -1;
    EXPECT_TRUE(fake.make_temp(name.data(), fd).ok());
    return FileHandle(&fake, fd);
  };
  {
    FileHandle a = open();
    FileHandle b = open();
    // Kept because after the assignment a holds b's number, and the old one must be gone from the
    // open set.
    const int first = a.get();
    a = std::move(b);  // closes a's own first
    EXPECT_FALSE(b.is_open());
    EXPECT_EQ(fake.open_descriptors().size(), 1u);
    EXPECT_EQ(fake.open_descriptors().count(first), 0u);
    FileHandle c(std::move(a));
    EXPECT_FALSE(a.is_open());
    EXPECT_EQ(fake.open_descriptors().size(), 1u);
  }
  EXPECT_TRUE(fake.open_descriptors().empty());
  // Two opens, two closes: one by the move assignment and one by c's destructor. The emptied a and
  // b add none.
  EXPECT_EQ(fake.calls(FsCall::kClose), 2);

  FileHandle d = open();
  // Two closes are already counted, so the third, which is d's, is the one that fails.
  fake.fail(FsCall::kClose, 3, EIO);
  // Even a failed close empties the handle, so the number, which may be reused by then, is not
  // closed again.
  EXPECT_EQ(d.close().error, EIO);
  EXPECT_FALSE(d.is_open());
  EXPECT_TRUE(d.close().ok());  // nothing left to close
  EXPECT_EQ(fake.calls(FsCall::kClose), 3);
}

}  // namespace
