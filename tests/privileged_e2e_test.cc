// A run as root over users' files: a user's symbolic link leads root to no
// file of another owner's, and content of another owner's over a set-user-ID
// program loses the bit.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "twinfold_e2e.h"

namespace e2e {
namespace {

constexpr uid_t kUser = 65534;  // nobody
constexpr uid_t kOtherUser = 1;

class PrivilegedRunTest : public TwinfoldTest {
 protected:
  void own(const std::string& name, uid_t owner) {
    ASSERT_EQ(lchown((dir / name).c_str(), owner, owner), 0) << name;
  }
  void link(const std::string& name, const std::string& to, uid_t owner) {
    ASSERT_EQ(symlink(to.c_str(), (dir / name).c_str()), 0) << name;
    own(name, owner);
  }
};

TEST_F(PrivilegedRunTest, UsersLinksAndSetIdBitsGiveNoUserRootsPowers) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run over users' files";
  // A user's link as source names a file only root may read.
  ASSERT_TRUE(make_file(dir / "secret", "root only", kBase + 100));
  ASSERT_EQ(chmod((dir / "secret").c_str(), 0600), 0);
  link("source_link", "secret", kUser);
  ASSERT_TRUE(make_file(dir / "user_copy", "the user's old file", kBase));
  own("user_copy", kUser);
  // A user's link as target names a file of root's.
  ASSERT_TRUE(make_file(dir / "roots_file", "root's own", kBase));
  link("target_link", "roots_file", kUser);
  ASSERT_TRUE(make_file(dir / "user_text", "the user's text", kBase + 100));
  own("user_text", kUser);
  // Another user's content over a set-user-ID program of the user's.
  ASSERT_TRUE(make_file(dir / "program", "the user's program", kBase));
  own("program", kUser);
  ASSERT_EQ(chmod((dir / "program").c_str(), 04755), 0);
  ASSERT_TRUE(make_file(dir / "other", "another user's bytes", kBase + 100));
  own("other", kOtherUser);
  ASSERT_TRUE(write_file(dir / "pairs.txt",
                         "user_copy source_link\ntarget_link user_text\nprogram other\n"));

  test_support::SpawnOptions options;
  options.cwd = dir.path();
  const test_support::Spawned r =
      test_support::spawn({TWINFOLD_BINARY, "--yes", "pairs.txt"}, options);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err,
            "twinfold: user_copy source_link: cannot read B: Permission denied\n"
            "twinfold: target_link user_text: cannot write A: Permission denied\n"
            "twinfold: 3 pairs: 1 copied, 0 in step, 2 not settled\n");
  EXPECT_EQ(read_file(dir / "user_copy"), "the user's old file");
  EXPECT_EQ(read_file(dir / "roots_file"), "root's own");
  EXPECT_EQ(read_file(dir / "program"), "another user's bytes");
  EXPECT_EQ(stat_of(dir / "program").st_uid, kUser);
  EXPECT_EQ(stat_of(dir / "program").st_mode & 07777, 0755u);
}

}  // namespace
}  // namespace e2e
