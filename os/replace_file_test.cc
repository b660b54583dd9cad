#include "os/replace_file.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <memory>
#include <string>

#include "os/files.h"
#include "os/real_file_system.h"
#include "os/signals.h"
#include "tests/support/file_helpers.h"
#include "tests/support/temp_dir.h"

namespace {

using test_support::read_file;
using test_support::write_file;

class ReplaceFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty()) << "cannot make a temporary directory";
  }

  static FileInfo info_of(const std::string& path) {
    FileInfo info;
    RealFileSystem().stat(path.c_str(), info);
    return info;
  }
  // The entries of the directory: a temporary file left behind shows here.
  int count_dir() const { return static_cast<int>(test_support::names_in(dir_.path()).size()); }

  // The durable stage and the commit, as a single copy goes through them.
  static Status commit_data(Replacement& r, const FileInfo* seen = nullptr) {
    const Status durable = replacement_make_durable(r, false);
    return durable.ok() ? replacement_commit(r, seen) : durable;
  }

  test_support::TempDir dir_;
  RealFileSystem fs_;
  std::unique_ptr<XattrArea> xattrs_ = std::make_unique<XattrArea>();
  const std::string target_ = dir_ / "target";
};

// Just before the rename the target must still be what was seen; an edit
// made meanwhile, in place or by a file renamed over it, is never lost.
TEST_F(ReplaceFileTest, TargetChangedOrAppearedMeanwhileIsLeftAlone) {
  const struct {
    const char* name;
    bool there_before;
    void (*meanwhile)(const std::string& target);
    const char* failure;  // nullptr: the replacement goes through
  } cases[] = {
      {"unchanged", true, [](const std::string&) {}, nullptr},
      {"still missing", false, [](const std::string&) {}, nullptr},
      {"edited in place, same size", true,
       [](const std::string& t) {
         Fd fd(open(t.c_str(), O_WRONLY | O_CLOEXEC));
         (void)!write(fd.get(), "EDIT", 4);
       },
       "target changed"},
      {"replaced by an editor", true,
       [](const std::string& t) {
         ASSERT_TRUE(write_file(t + ".swp", "edit"));
         (void)!rename((t + ".swp").c_str(), t.c_str());
       },
       "target changed"},
      {"removed", true, [](const std::string& t) { unlink(t.c_str()); }, "target changed"},
      {"appeared", false, [](const std::string& t) { ASSERT_TRUE(write_file(t, "edit")); },
       "target appeared"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(target_.c_str());
    // An old stamp, so that an edit changes it even where the clock is coarse.
    if (c.there_before) {
      ASSERT_TRUE(test_support::make_file(target_, "old!", 1'000'000'000));
    }
    const FileInfo seen = info_of(target_);
    Replacement r;
    ASSERT_TRUE(replacement_begin(fs_, r, target_.c_str()).ok());
    ASSERT_TRUE(write_all(r.fd.get(), "new").ok());
    c.meanwhile(target_);
    const std::string before = read_file(target_);
    const Status s = commit_data(r, &seen);
    if (c.failure == nullptr) {
      EXPECT_TRUE(s.ok()) << s.what;
      EXPECT_EQ(read_file(target_), "new");
    } else {
      EXPECT_STREQ(s.what, c.failure);
      EXPECT_EQ(read_file(target_), before);
    }
    EXPECT_EQ(count_dir(), read_file(target_).empty() && c.failure != nullptr ? 0 : 1);
  }
}

TEST_F(ReplaceFileTest, StopSignalBeforeTheRenameAbandonsIt) {
  ASSERT_TRUE(write_file(target_, "old"));
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    install_signal_handlers();
    Replacement r;
    if (!replacement_begin(fs_, r, target_.c_str()).ok()) _exit(3);
    if (!write_all(r.fd.get(), "new").ok()) _exit(4);
    raise(SIGTERM);  // after the last write
    const Status s = commit_data(r);
    _exit(!s.ok() && std::strcmp(s.what, "stopped") == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(target_), "old");
  EXPECT_EQ(count_dir(), 1);
}

// A new file takes the permission bits asked for, without set-id bits and
// less the umask, as cp makes its copies.
TEST_F(ReplaceFileTest, NewFileHonoursTheUmask) {
  const struct {
    mode_t asked, umask, got;
  } cases[] = {{0777, 077, 0700}, {06755, 022, 0755}, {0644, 0, 0644}, {0666, 027, 0640}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked);
    unlink(target_.c_str());
    Replacement r;
    ASSERT_TRUE(replacement_begin(fs_, r, target_.c_str()).ok());
    const mode_t saved = umask(c.umask);
    replacement_set_new_mode(r, c.asked);
    umask(saved);
    ASSERT_TRUE(commit_data(r).ok());
    struct stat st;
    ASSERT_EQ(stat(target_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.got);
  }
}

TEST_F(ReplaceFileTest, ExistingTargetKeepsModeAndExtendedAttributes) {
  ASSERT_TRUE(write_file(target_, "old"));
  ASSERT_EQ(chmod(target_.c_str(), 0640), 0);
  const char value[] = "kept";
  if (setxattr(target_.c_str(), "user.twinfold", value, sizeof value, 0) != 0) {
    GTEST_SKIP() << "no user attributes here: " << std::strerror(errno);
  }
  const FileInfo seen = info_of(target_);
  Replacement r;
  ASSERT_TRUE(replacement_begin(fs_, r, target_.c_str()).ok());
  ASSERT_TRUE(replacement_keep_metadata(r, seen, *xattrs_).ok());
  ASSERT_TRUE(commit_data(r, &seen).ok());
  char got[16] = {};
  EXPECT_EQ(getxattr(target_.c_str(), "user.twinfold", got, sizeof got),
            static_cast<ssize_t>(sizeof value));
  EXPECT_STREQ(got, value);
  struct stat st;
  ASSERT_EQ(stat(target_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Run by an ordinary user, a target whose owner or group the runner cannot
// give the new file is not replaced; where the group can be kept, it is.
TEST_F(ReplaceFileTest, OwnerOrGroupThatCannotBeKeptIsReported) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make files of other owners";
  constexpr uid_t kUser = 65534;  // the runner: nobody, in its own group only
  constexpr gid_t kGroup = 65534;
  ASSERT_EQ(chmod(dir_.path().c_str(), 0777), 0);
  const struct {
    const char* name;
    uid_t owner;
    gid_t group;
    bool ok;
  } cases[] = {
      {"the runner's own file", kUser, kGroup, true},
      {"another owner, the runner's group", 0, kGroup, false},
      {"the runner's file, a group it is not in", kUser, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(write_file(target_, "old"));
    ASSERT_EQ(chown(target_.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(chmod(target_.c_str(), 0666), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(kGroup) != 0 || setuid(kUser) != 0) _exit(3);
      // In a scope of its own, so that the replacement's destructor runs before _exit.
      const int outcome = [&] {
        const FileInfo seen = info_of(target_);
        Replacement r;
        if (!replacement_begin(fs_, r, target_.c_str()).ok() ||
            !write_all(r.fd.get(), "new").ok()) {
          return 4;
        }
        const Status kept = replacement_keep_metadata(r, seen, *xattrs_);
        if (!kept.ok()) return std::strcmp(kept.what, "owner") == 0 ? 10 : 5;
        return commit_data(r, &seen).ok() ? 0 : 6;
      }();
      _exit(outcome);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.ok ? 0 : 10);
    struct stat st;
    ASSERT_EQ(stat(target_.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, c.owner);
    EXPECT_EQ(st.st_gid, c.group);
    EXPECT_EQ(read_file(target_), c.ok ? "new" : "old");
    EXPECT_EQ(count_dir(), 1);
  }
}

}  // namespace
