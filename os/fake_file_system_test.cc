// FakeFileSystem's own behaviour: how it reads paths, stamps changes,
// refuses writes and changes of owner, and stays whole under threads.
#include "os/fake_file_system.h"

#include <gtest/gtest.h>
#include <linux/limits.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

namespace {

// Every case that succeeds is another spelling of "/d/a", so one inode and one resolved path serve
// as the expected result for them all.
TEST(FakeFileSystemTest, PathsAreWalkedAsLinuxWalksThem) {
  FakeFileSystem fake;
  fake.add_file("/d/a", "A", 1000);
  fake.add_directory("/d/sub");
  fake.add_symlink("/d/ls", "sub");
  // A relative target starts from the link's own directory, here the root. "/up/a" becomes d, ls,
  // "..", a; ls leads to "/d/sub", ".." goes back to "/d", and the walk ends at "/d/a".
  fake.add_symlink("/up", "d/ls/..");
  fake.add_symlink("/d/sub/abs", "/d/a");
  // A link to itself: each step puts the same name back, until the limit on links ends the walk
  // with ELOOP.
  fake.add_symlink("/loop", "loop");
  const struct {
    const char* path;
    int error;
  } cases[] = {
      {"/d/a", 0},
      {"d/a", 0},
      {"//d///a", 0},
      {"./d/./a", 0},
      {"/d/sub/../a", 0},
      {"/../d/a", 0},
      {"/d/ls/../a", 0},  // ".." of the link's target, not
                          // of the link
      {"/up/a", 0},
      {"/d/sub/abs", 0},
      {"/d/a/../a", ENOTDIR},
      {"/d/none/../a", ENOENT},
      {"/loop", ELOOP},
      {"/loop/a", ELOOP},
      {"", ENOENT},
  };
  // Inode numbers start at 1, so 0 can stand for "nothing found" below.
  const ino_t ino = fake.info("/d/a").ino;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    FileInfo info;
    EXPECT_EQ(fake.stat(c.path, info).error, c.error);
    EXPECT_EQ(info.ino, c.error == 0 ? ino : 0);
    // Starts empty, so the comparison below also shows that a failed call writes nothing into the
    // buffer.
    char real[PATH_MAX] = "";
    EXPECT_EQ(fake.real_path(c.path, real).error, c.error);
    EXPECT_STREQ(real, c.error == 0 ? "/d/a" : "");
  }
  // A relative template stays relative, and makes its file below the root.
  std::string name = "d/.t.XXXXXX";
  int fd = -1;
  // The X's are replaced in the caller's string, which is why the template is a mutable
  // std::string and why name can be looked up afterwards.
  ASSERT_TRUE(fake.make_temp(name.data(), fd).ok());
  FileHandle temp(&fake, fd);
  EXPECT_TRUE(name.starts_with("d/.t."));
  EXPECT_TRUE(fake.exists("/" + name));
}

TEST(FakeFileSystemTest, HelpersMakeTheDirectoriesAboveAndNewFiles) {
  FakeFileSystem fake;
  EXPECT_TRUE(fake.add_file("/x/y/z", "old", 1000));
  // The parents appear without having been added, in sorted order and without the root.
  EXPECT_EQ(fake.names(), (std::vector<std::string>{"/x", "/x/y", "/x/y/z"}));
  EXPECT_TRUE(S_ISDIR(fake.info("/x/y").mode));
  EXPECT_FALSE(fake.add_file("/x/y/z/w", "", 1000));  // z is a file
  const FileInfo first = fake.info("/x/y/z");
  EXPECT_EQ(first.mtime.tv_sec, 1000);
  // In place: the same file, newer.
  EXPECT_TRUE(fake.write_file("/x/y/z", "new"));
  EXPECT_TRUE(fake.append("/x/y/z", "er"));
  const FileInfo rewritten = fake.info("/x/y/z");
  EXPECT_EQ(rewritten.ino, first.ino);
  // Compared with the first status-change time, not with the first modification time: that was set
  // to 1000, which any clock stamp would exceed.
  EXPECT_GT(rewritten.mtime.tv_sec, first.ctime.tv_sec);
  EXPECT_EQ(fake.content("/x/y/z"), "newer");
  // Added again: another file at the name.
  EXPECT_TRUE(fake.add_file("/x/y/z", "other", 1000));
  // A new inode tells replacement from the rewriting above, which kept the old one.
  EXPECT_NE(fake.info("/x/y/z").ino, first.ino);
  EXPECT_TRUE(fake.add_symlink("/x/dangling", "none"));
  // The link itself counts as existing, though its content cannot be read because its target is
  // missing.
  EXPECT_TRUE(fake.exists("/x/dangling"));
  EXPECT_EQ(fake.content("/x/dangling"), std::nullopt);
  // Writing through the link must fail rather than create the missing target.
  EXPECT_FALSE(fake.write_file("/x/dangling", "new"));
  EXPECT_TRUE(fake.remove_tree("/x"));
  EXPECT_TRUE(fake.names().empty());
  // With nothing left at the path, a second removal reports failure.
  EXPECT_FALSE(fake.remove_tree("/x"));
}

// One change to a file, and the descriptor of the file it changed.
struct Stamp {
  const char* name;
  // Makes the change and returns the descriptor to look at, in for "/a" or out for the temporary
  // file, or -1 if the call failed. Going by descriptor lets rename and remove be checked after
  // the name "/a" is gone.
  int (*change)(FakeFileSystem&, int in, int out);
  bool content;  // whether it stamps the modification time
  bool status;   // whether it stamps the status-change time
};

const Stamp kStamps[] = {
    {"write", [](FakeFileSystem& f, int, int out) { return f.write(out, "x").ok() ? out : -1; },
     true, true},
    {"empty write",
     [](FakeFileSystem& f, int, int out) { return f.write(out, "").ok() ? out : -1; }, false,
     false},
    {"copy",
     [](FakeFileSystem& f, int in, int out) {
       size_t moved = 0;
       // "/a" holds 5 bytes, so a request for 9 reaches the end of the file and must still
       // succeed.
       return f.copy_range(in, out, 9, moved).ok() ? out : -1;
     },
     true, true},
    {"read",
     [](FakeFileSystem& f, int in, int) {
       char buf[4];
       size_t got = 0;
       return f.read(in, buf, got).ok() ? in : -1;
     },
     false, false},
    {"mode", [](FakeFileSystem& f, int, int out) { return f.set_mode(out, 0640).ok() ? out : -1; },
     false, true},
    {"owner",
     [](FakeFileSystem& f, int, int out) { return f.set_owner(out, 5, 5).ok() ? out : -1; }, false,
     true},
    {"attribute",
     [](FakeFileSystem& f, int, int out) {
       // The name needs its "user." prefix, or set_xattr would fail with EOPNOTSUPP and stamp
       // nothing.
       return f.set_xattr(out, "user.a", "1").ok() ? out : -1;
     },
     false, true},
    {"times",
     [](FakeFileSystem& f, int, int out) {
       // The modification time becomes 5, the caller's value and not the clock's, so only the
       // status change counts as stamped.
       return f.set_times(out, {5, 0}).ok() ? out : -1;
     },
     false, true},
    {"rename",
     [](FakeFileSystem& f, int in, int) {
       return f.rename("/a", "/b", RenameMode::kReplace).ok() ? in : -1;
     },
     false, true},
    {"link", [](FakeFileSystem& f, int in, int) { return f.link("/a", "/b").ok() ? in : -1; },
     false, true},
    {"remove", [](FakeFileSystem& f, int in, int) { return f.remove("/a").ok() ? in : -1; }, false,
     true},
};

// Every change stamps the file's status-change time from the clock, a
// change of content its modification time too; reads stamp nothing.
TEST(FakeFileSystemTest, ChangesAreStampedFromTheClock) {
  // Far past the clock's start of 1'700'000'000, so no stamp made during the setup can be mistaken
  // for one made by the change.
  constexpr time_t kNow = 2'000'000'000;
  for (const Stamp& c : kStamps) {
    SCOPED_TRACE(c.name);
    FakeFileSystem fake;
    fake.add_file("/a", "alpha", 1000);
    int in = -1;
    FileInfo info;
    ASSERT_TRUE(fake.open_read("/a", in, info).ok());
    std::string name = "/.t.XXXXXX";
    int out = -1;
    ASSERT_TRUE(fake.make_temp(name.data(), out).ok());
    FileHandle reading(&fake, in);
    FileHandle writing(&fake, out);
    // Set after both files exist, so that the change under test takes the first tick. A call that
    // ticked once too often before stamping would show kNow + 1 and fail.
    fake.set_clock({kNow, 0});
    const int fd = c.change(fake, in, out);
    ASSERT_GE(fd, 0);
    FileInfo after;
    ASSERT_TRUE(fake.fstat(fd, after).ok());
    // Comparing two truth values checks both directions: a stamp that is missing fails, and so
    // does one that should not be there.
    EXPECT_EQ(after.mtime.tv_sec == kNow, c.content);
    EXPECT_EQ(after.ctime.tv_sec == kNow, c.status);
  }
  // The clock moves on a second a change.
  FakeFileSystem fake;
  fake.set_clock({kNow, 0});
  fake.add_file("/a", "", 1000);
  fake.add_file("/b", "", 1000);
  // Both files sit in the root, so no parent directory is made between them to use up a tick.
  EXPECT_EQ(fake.info("/b").ctime.tv_sec - fake.info("/a").ctime.tv_sec, 1);
}

// A read-only file refuses writers, not readers; a read-only directory
// refuses any change to its entries, even to the privileged.
TEST(FakeFileSystemTest, ReadOnlyRefusesWritesAndNewNames) {
  using Call = Status (*)(FakeFileSystem&);
  const struct {
    const char* name;
    Call call;
    int error;
  } cases[] = {
      {"write to the file", [](FakeFileSystem& f) { return f.check_writable("/d/a"); }, EACCES},
      {"read the file",
       [](FakeFileSystem& f) {
         int fd = -1;
         FileInfo info;
         const Status s = f.open_read("/d/a", fd, info);
         FileHandle in(&f, fd);
         return s;
       },
       0},
      {"write in the directory", [](FakeFileSystem& f) { return f.check_directory_writable("/r"); },
       EACCES},
      {"make a file in it",
       [](FakeFileSystem& f) {
         std::string name = "/r/.t.XXXXXX";
         int fd = -1;
         return f.make_temp(name.data(), fd);
       },
       EACCES},
      {"rename out of it",
       [](FakeFileSystem& f) { return f.rename("/r/x", "/d/x", RenameMode::kReplace); }, EACCES},
      {"rename into it",
       [](FakeFileSystem& f) { return f.rename("/d/a", "/r/a", RenameMode::kReplace); }, EACCES},
      {"link into it", [](FakeFileSystem& f) { return f.link("/d/a", "/r/a"); }, EACCES},
      {"remove from it", [](FakeFileSystem& f) { return f.remove("/r/x"); }, EACCES},
      {"make a directory in it", [](FakeFileSystem& f) { return f.make_directory("/r/s", 0755); },
       EACCES},
      {"rename within the other directory",
       [](FakeFileSystem& f) { return f.rename("/d/a", "/d/b", RenameMode::kReplace); }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh tree for each case, since the successful rename would otherwise take "/d/a" away
    // from later ones.
    FakeFileSystem fake;
    fake.add_file("/d/a", "A", 1000);
    fake.add_file("/r/x", "X", 1000);
    // The flag on the file itself does not stop the last case: rename looks at the flags of the
    // two parent directories, and "/d" is writable.
    ASSERT_TRUE(fake.set_read_only("/d/a"));
    ASSERT_TRUE(fake.set_read_only("/r"));
    // Taken before the call, to show that a refusal leaves no half-made entry and removes none.
    const std::vector<std::string> names = fake.names();
    EXPECT_EQ(c.call(fake).error, c.error);
    if (c.error != 0) {
      EXPECT_EQ(fake.names(), names);
    }
    // Clearing the flag must make the directory writable again, whatever the case did before.
    EXPECT_TRUE(fake.set_read_only("/r", false));
    EXPECT_TRUE(fake.check_directory_writable("/r").ok());
  }
}

// Only the privileged give a file away; an owner may give its file a group
// it is in, and set the mode of its own files alone.
TEST(FakeFileSystemTest, ChangesOfOwnerFollowTheIdentity) {
  // The identity is user 1000 with group 100 and the further group 50. Group 60 and users 2000 and
  // 3000 are the outsiders.
  constexpr uid_t kMe = 1000;
  constexpr gid_t kMine = 100;
  constexpr gid_t kAlsoMine = 50;
  constexpr auto kKeep = static_cast<uid_t>(-1);
  constexpr auto kKeepGroup = static_cast<gid_t>(-1);
  const struct {
    const char* name;
    bool privileged;
    uid_t owner;
    uid_t uid;
    gid_t gid;
    int error;  // of the change of owner, and of a change of mode
    // Kept apart because a change of mode depends on the owner alone: giving one's own file to
    // group 60 fails, yet setting its mode works.
    int mode_error;
  } cases[] = {
      {"own file to a group of its own", false, kMe, kKeep, kAlsoMine, 0, 0},
      {"own file, owner and group named", false, kMe, kMe, kMine, 0, 0},
      {"own file to another group", false, kMe, kKeep, 60, EPERM, 0},
      {"own file given away", false, kMe, 2000, kKeepGroup, EPERM, 0},
      {"another's file to a group of its own", false, 2000, kKeep, kAlsoMine, EPERM, EPERM},
      {"privileged, another's file given away", true, 2000, 3000, 60, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFileSystem fake;
    Identity id;
    id.uid = kMe;
    id.gid = kMine;
    id.may_chown = c.privileged;
    id.groups[0] = kAlsoMine;
    id.group_count = 1;
    fake.set_identity(id);
    fake.add_file("/a", "A", 1000);
    // The overload by path puts the starting owner in place whatever the identity may do: the
    // fifth case needs a file of user 2000 while user 1000 is unprivileged.
    fake.set_owner("/a", c.owner, kMine);
    int fd = -1;
    FileInfo info;
    ASSERT_TRUE(fake.open_read("/a", fd, info).ok());
    FileHandle in(&fake, fd);
    EXPECT_EQ(fake.set_owner(fd, c.uid, c.gid).error, c.error);
    const FileInfo now = fake.info("/a");
    // After a refusal, or for an id of -1, the old value must stand. In the first case the owner
    // stays 1000 and the group becomes 50; in the fourth neither moves.
    EXPECT_EQ(now.uid, c.error != 0 || c.uid == kKeep ? c.owner : c.uid);
    EXPECT_EQ(now.gid, c.error != 0 || c.gid == kKeepGroup ? kMine : c.gid);
    // Runs after the change of owner. In the last case the file now belongs to 3000, so privilege
    // alone lets the mode be set.
    EXPECT_EQ(fake.set_mode(fd, 0600).error, c.mode_error);
  }
}

// New files and directories belong to the identity and take the umask.
TEST(FakeFileSystemTest, NewFilesTakeTheIdentityAndTheUmask) {
  FakeFileSystem fake;
  Identity id;
  id.uid = 1000;
  id.gid = 100;
  id.may_chown = false;
  fake.set_identity(id);
  // Leaves only read and execute for the owner: 0775 becomes 0500, and 0600, the mode mkstemp(3)
  // uses, becomes 0400.
  fake.set_umask(0277);
  // Reading the mask must not reset it, or the files made below would come out with other modes.
  EXPECT_EQ(fake.umask(), 0277u);
  EXPECT_EQ(fake.identity().uid, 1000u);
  std::string name = "/.t.XXXXXX";
  int fd = -1;
  ASSERT_TRUE(fake.make_temp(name.data(), fd).ok());
  FileHandle temp(&fake, fd);
  ASSERT_TRUE(fake.make_directory("/d", 0775).ok());
  const FileInfo file = fake.info(name);
  const FileInfo dir = fake.info("/d");
  EXPECT_EQ(file.mode, S_IFREG | 0400);
  EXPECT_EQ(dir.mode, S_IFDIR | 0500);
  EXPECT_EQ(file.uid, 1000u);
  EXPECT_EQ(dir.gid, 100u);
}

// Threads making, writing and removing files at once, while a helper
// rewrites another file, leave a whole tree behind.
TEST(FakeFileSystemTest, ThreadsShareOneTree) {
  FakeFileSystem fake;
  fake.add_file("/d/a", "", 1000);
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  std::vector<std::thread> threads;
  // One element per thread, so the threads count without a lock; the vector is read only after
  // they are joined.
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&fake, &failures, t] {
      for (int round = 0; round < kRounds; ++round) {
        // Built anew each round, because make_temp overwrites the X's that the next call needs.
        std::string name = "/d/.t.XXXXXX";
        int fd = -1;
        FileInfo info;
        // The chain stops at the first failure, so a failed round may also leave its file or
        // descriptor behind for the checks after the join to find.
        const bool ok = fake.make_temp(name.data(), fd).ok() && fake.write(fd, "x").ok() &&
                        fake.stat("/d/a", info).ok() && fake.close(fd).ok() &&
                        fake.remove(name.c_str()).ok();
        if (!ok) ++failures[t];
      }
    });
  }
  // Runs on the main thread while the others work, so its 200 appends compete with their calls; a
  // lost one would shorten the content checked below.
  for (int round = 0; round < kRounds; ++round) fake.append("/d/a", "y");
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
  EXPECT_EQ(fake.names(), (std::vector<std::string>{"/d", "/d/a"}));
  EXPECT_TRUE(fake.open_descriptors().empty());
  // 8 threads of 200 rounds make 1600 calls, so the count itself must not lose updates either.
  EXPECT_EQ(fake.calls(FsCall::kMakeTemp), kThreads * kRounds);
  EXPECT_EQ(fake.content("/d/a"), std::string(kRounds, 'y'));
}

}  // namespace
