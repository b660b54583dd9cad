/*
 * Runs replace_control_file on real files and checks both outcomes: a swap that carries over the
 * control file's metadata, and a refusal that leaves its content alone. Most cases go through the
 * replace helper, which takes the stat and the descriptor just before the call; the last test
 * takes them itself so that it can change the files in between. Cases that need an unprivileged
 * user fork a child, which gives its result as an exit code. Cases that need root, ACLs or a
 * second file system skip themselves where these are lacking.
 */
#include "sync/replace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "os/fd.h"
#include "os/real_file_system.h"
#include "tests/support/file_helpers.h"
#include "tests/support/temp_dir.h"

namespace {

using test_support::names_in;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// Replaces as a run does: the control file as it was when read, the work file's descriptor.
bool replace(const std::string& control, const std::string& work, char* why, size_t size) {
  RealFileSystem fs;
  struct stat read = {};
  // The result is not checked: for a missing control file read stays zeroed, and
  // replace_control_file fails at its own stat before it compares the two.
  stat(control.c_str(), &read);
  // Reading is enough, since the descriptor only serves to identify the work file by device and
  // inode.
  const Fd fd(open(work.c_str(), O_RDONLY));
  return replace_control_file(fs, control.c_str(), read, work.c_str(), fd.get(), why, size);
}

class ReplaceTest : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test's body, so no test builds paths from an empty
  // directory name.
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty()) << "cannot make a temporary directory";
  }

  TempDir dir_{"/tmp"};
  char why_[512] = {};
};

TEST_F(ReplaceTest, KeepsPermissionBitsAndLeavesNoWorkFile) {
  std::string control = dir_ / "pairs.txt", work = dir_ / "rqx.rqx";
  ASSERT_TRUE(write_file(control, "old\r\n", 0640));
  // Root runs for other users too: the control file stays theirs.
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(control.c_str(), 65534, 65534), 0);
  }
  // The work file is made with other bits than the control file, so 0640 afterwards can only have
  // been carried over.
  ASSERT_TRUE(write_file(work, "new\r\n", 0666));
  ASSERT_TRUE(replace(control, work, why_, sizeof why_)) << why_;
  EXPECT_EQ(read_file(control), "new\r\n");
  struct stat st;
  ASSERT_EQ(stat(control.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
  }
  EXPECT_NE(access(work.c_str(), F_OK), 0);
}

// An access ACL that lets user 65533 read and write: owner rw, that user rw,
// group r, mask rw, others nothing (the kernel's xattr form of an ACL).
std::string acl_for_user_65533() {
  // Each entry takes 8 bytes, so the value is 4 + 5 * 8 = 44 bytes long. In perm, 4 is read and 2
  // is write, which makes 6 read and write.
  struct Entry {
    uint16_t tag, perm;
    uint32_t id;
  };
  // Entries for the owner, the group, the mask and others name no particular user, and this id
  // marks that.
  const uint32_t kNone = 0xffffffffu;
  const Entry entries[] = {
      {0x01, 6, kNone}, {0x02, 6, 65533}, {0x04, 4, kNone}, {0x10, 6, kNone}, {0x20, 0, kNone}};
  std::string acl(4, '\0');
  acl[0] = 2;  // the version, little-endian
  acl.append(reinterpret_cast<const char*>(entries), sizeof entries);
  return acl;
}

// Gives an empty string when the attribute is missing, cannot be read or is longer than 256 bytes.
std::string xattr_of(const std::string& path, const char* name) {
  char value[256];
  const ssize_t n = getxattr(path.c_str(), name, value, sizeof value);
  return n < 0 ? "" : std::string(value, static_cast<size_t>(n));
}

// A list shared by a group, with an ACL and an attribute: run by root (for
// its owner or anyone), the new control file keeps them all.
TEST_F(ReplaceTest, KeepsOwnerGroupAclAndAttributes) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file to another owner needs root";
  std::string control = dir_ / "pairs.txt", work = dir_ / "rqx.rqx";
  ASSERT_TRUE(write_file(control, "old\r\n", 0660));
  ASSERT_EQ(chown(control.c_str(), 65534, 65533), 0);
  const std::string acl = acl_for_user_65533();
  if (setxattr(control.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0 ||
      setxattr(control.c_str(), "user.note", "kept", 4, 0) != 0)
    GTEST_SKIP() << "no ACLs or user attributes in /tmp here";
  ASSERT_TRUE(write_file(work, "new\r\n", 0600));
  ASSERT_TRUE(replace(control, work, why_, sizeof why_)) << why_;
  EXPECT_EQ(read_file(control), "new\r\n");
  struct stat st;
  ASSERT_EQ(stat(control.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65533u);
  // With an ACL the group bits of the mode show the mask, not the group's own entry: the mask is 6
  // and the group entry 4, so the mode reads 0660.
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  EXPECT_EQ(xattr_of(control, "user.note"), "kept");
  EXPECT_EQ(xattr_of(control, "system.posix_acl_access"), acl);
}

// Run by a member of the group, who cannot give the file back to its
// owner: the control file is not replaced, and the new lines stay.
TEST_F(ReplaceTest, ControlFileWhoseOwnerCannotBeKeptIsNotReplaced) {
  if (geteuid() != 0) GTEST_SKIP() << "playing two users needs root";
  std::string control = dir_ / "pairs.txt", work = dir_ / "rqx.rqx";
  // Mode 0666 lets the child pass the check for write access, so the refusal has to come from a
  // later step.
  ASSERT_TRUE(write_file(control, "old\r\n", 0666));
  ASSERT_EQ(chown(control.c_str(), 65533, 65534), 0);
  ASSERT_TRUE(write_file(work, "new\r\n", 0600));
  // The child must own the work file to open it, as its mode is 0600.
  ASSERT_EQ(chown(work.c_str(), 65534, 65534), 0);
  // The child may rename within the directory, so the directory's permissions cannot be what stops
  // the swap.
  ASSERT_EQ(chmod(dir_.path().c_str(), 0777), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The group goes first: once setuid has given up root, setgid to another group would be
    // refused. Exit code 3 keeps a failed setup apart from a replacement that went through, which
    // gives 1.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    char why[512];
    // _exit ends the child without running destructors, so the fixture's directory is left to the
    // parent, which still reads the files.
    _exit(replace(control, work, why, sizeof why) ? 1 : 0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(control), "old\r\n");
  EXPECT_EQ(read_file(work), "new\r\n");
  struct stat st;
  ASSERT_EQ(stat(control.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65533u);
}

TEST_F(ReplaceTest, SymlinkedControlFileKeepsItsLink) {
  std::string real = dir_ / "real.txt", link = dir_ / "link.txt", work = dir_ / "rqx.rqx";
  ASSERT_TRUE(write_file(real, "old\r\n"));
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  ASSERT_TRUE(write_file(work, "new\r\n"));
  // The call gets the link's path; realpath turns it into real.txt before the rename, which would
  // otherwise put the work file in the link's place.
  ASSERT_TRUE(replace(link, work, why_, sizeof why_)) << why_;
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(read_file(real), "new\r\n");
}

TEST_F(ReplaceTest, AcrossFileSystemsWritesBesideTheControlFile) {
  const TempDir shm("/dev/shm");
  const std::string& other = shm.path();
  ASSERT_FALSE(other.empty()) << "cannot make a directory in /dev/shm";
  struct stat a, b;
  ASSERT_EQ(stat(dir_.path().c_str(), &a), 0);
  ASSERT_EQ(stat(other.c_str(), &b), 0);
  // On one file system the rename would succeed and the copying path, taken only on EXDEV, would
  // not be tested.
  if (a.st_dev == b.st_dev) GTEST_SKIP() << "/tmp and /dev/shm are one file system here";
  std::string control = dir_ / "pairs.txt", work = shm / "rqx.rqx";
  ASSERT_TRUE(write_file(control, "old\r\n", 0600));
  ASSERT_TRUE(write_file(work, "new\r\n"));
  ASSERT_TRUE(replace(control, work, why_, sizeof why_)) << why_;
  EXPECT_EQ(read_file(control), "new\r\n");
  ASSERT_EQ(stat(control.c_str(), &a), 0);
  EXPECT_EQ(a.st_mode & 07777, 0600u);
  EXPECT_NE(access(work.c_str(), F_OK), 0);
  // No temporary file is left beside the control file.
  EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"pairs.txt"});
}

TEST_F(ReplaceTest, ReadOnlyControlFileIsNotReplaced) {
  // Root may write any file, so the refusal is checked as an unprivileged user.
  std::string control = dir_ / "pairs.txt", work = dir_ / "rqx.rqx";
  ASSERT_TRUE(write_file(control, "old\r\n", 0444));
  ASSERT_TRUE(write_file(work, "new\r\n", 0666));
  // With the directory open to all, a rename would be allowed, so only the control file's own mode
  // 0444 can lead to the refusal.
  chmod(dir_.path().c_str(), 0777);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // A run that is not root is already unprivileged and goes on as it is.
    if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    char why[512];
    _exit(replace(control, work, why, sizeof why) ? 1 : 0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(control), "old\r\n");
  EXPECT_EQ(read_file(work), "new\r\n");
}

TEST_F(ReplaceTest, MissingControlFileIsReported) {
  std::string work = dir_ / "rqx.rqx";
  ASSERT_TRUE(write_file(work, "new\r\n"));
  EXPECT_FALSE(replace(dir_ / "gone.txt", work, why_, sizeof why_));
  EXPECT_NE(std::string(why_).find("No such file"), std::string::npos) << why_;
  EXPECT_EQ(read_file(work), "new\r\n");
}

// What happened to either file while the run went on stops the swap.
TEST_F(ReplaceTest, FilesChangedDuringTheRunAreNotSwapped) {
  struct Case {
    const char* name;
    // Runs after the stat and the open but before the call, where an edit during a run would fall.
    void (*meddle)(const std::string& control, const std::string& work);
    const char* control_after;
  };
  const Case cases[] = {
      {"control file edited",
       [](const std::string& c, const std::string&) { ASSERT_TRUE(write_file(c, "edited\r\n")); },
       "edited\r\n"},
      // A tool that keeps the time (touch -r, cp -p) and an edit of the same length.
      {"control file edited keeping its size and time",
       [](const std::string& c, const std::string&) {
         struct stat before;
         ASSERT_EQ(stat(c.c_str(), &before), 0);
         ASSERT_TRUE(write_file(c, "OLD\r\n"));
         const timespec times[2] = {before.st_atim, before.st_mtim};
         // Puts both times back, and OLD has as many bytes as old. The status-change time cannot
         // be set this way, so it is what gives the edit away.
         ASSERT_EQ(utimensat(AT_FDCWD, c.c_str(), times, 0), 0);
       },
       "OLD\r\n"},
      {"control file replaced by another",
       [](const std::string& c, const std::string&) {
         ASSERT_TRUE(write_file(c + ".new", "other\r\n"));
         // The rename puts another inode under the control file's name.
         rename((c + ".new").c_str(), c.c_str());
       },
       "other\r\n"},
      {"work file renamed away",
       [](const std::string&, const std::string& w) {
         rename(w.c_str(), (w + ".moved").c_str());
         // The open descriptor follows the moved file while the name now leads to a new one, so
         // the two no longer match and the impostor's line must not reach the control file.
         ASSERT_TRUE(write_file(w, "impostor\r\n"));
       },
       "old\r\n"},
  };
  for (const Case& c : cases) {
    std::string control = dir_ / "pairs.txt", work = dir_ / "rqx.rqx";
    // Both files are written anew for each case, as the one before may have left them edited or
    // swapped.
    ASSERT_TRUE(write_file(control, "old\r\n"));
    ASSERT_TRUE(write_file(work, "new\r\n"));
    struct stat read;
    ASSERT_EQ(stat(control.c_str(), &read), 0);
    const Fd fd(open(work.c_str(), O_RDONLY));
    ASSERT_TRUE(fd.is_open());
    c.meddle(control, work);
    RealFileSystem fs;
    EXPECT_FALSE(
        replace_control_file(fs, control.c_str(), read, work.c_str(), fd.get(), why_, sizeof why_))
        << c.name;
    EXPECT_EQ(read_file(control), c.control_after) << c.name;
  }
}

}  // namespace
