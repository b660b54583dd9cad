// What RealFileSystem alone shows: who the process is, its umask, and an
// interrupted read. What it shares with the fake is in file_system*_test.cc.
#include "os/real_file_system.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// CAP_CHOWN in the effective set, as /proc tells it.
bool proc_says_may_chown() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("CapEff:")) return (std::stoull(line.substr(7), nullptr, 16) & 1) != 0;
  }
  return false;
}

TEST(RealFileSystemTest, IdentityIsTheProcesses) {
  RealFileSystem fs;
  const Identity id = fs.identity();
  EXPECT_EQ(id.uid, geteuid());
  EXPECT_EQ(id.gid, getegid());
  EXPECT_EQ(id.may_chown, proc_says_may_chown());
  std::vector<gid_t> groups(static_cast<size_t>(getgroups(0, nullptr)));
  groups.resize(static_cast<size_t>(getgroups(static_cast<int>(groups.size()), groups.data())));
  if (groups.size() > 64) groups.resize(64);
  EXPECT_EQ(std::vector<gid_t>(id.groups, id.groups + id.group_count), groups);
}

// An ordinary user may give a file to none but itself and its groups.
TEST(RealFileSystemTest, AnOrdinaryUserMayNotChown) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  constexpr uid_t kNobody = 65534;
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const gid_t groups[] = {kNobody, 4242};
    if (setgroups(2, groups) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(3);
    RealFileSystem fs;
    const Identity id = fs.identity();
    const bool right = id.uid == kNobody && id.gid == kNobody && !id.may_chown &&
                       id.group_count == 2 && in_group(id, 4242) && !in_group(id, 0);
    _exit(right ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(RealFileSystemTest, UmaskIsReadAndLeftAsItWas) {
  RealFileSystem fs;
  const mode_t saved = ::umask(027);
  const mode_t read = fs.umask();
  const mode_t after = ::umask(saved);
  EXPECT_EQ(read, 027u);
  EXPECT_EQ(after, 027u);
}

void on_signal(int) {}

// A read that a signal interrupts fails EINTR, so that the caller can look
// at its stop flag before it reads again.
TEST(RealFileSystemTest, AnInterruptedReadFailsEintr) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  struct sigaction action = {};
  action.sa_handler = on_signal;  // without SA_RESTART
  struct sigaction old = {};
  ASSERT_EQ(sigaction(SIGUSR1, &action, &old), 0);
  const pthread_t reader = pthread_self();
  std::atomic<bool> done = false;
  // Again and again, in case a signal comes before the read has begun.
  std::thread interrupter([reader, &done] {
    while (!done) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      pthread_kill(reader, SIGUSR1);
    }
  });
  RealFileSystem fs;
  char buf[8];
  size_t got = 7;
  const Status s = fs.read(pipe_fds[0], buf, got);
  done = true;
  interrupter.join();
  sigaction(SIGUSR1, &old, nullptr);
  close(pipe_fds[0]);
  close(pipe_fds[1]);
  EXPECT_EQ(s.error, EINTR);
  EXPECT_STREQ(s.what, "read");
  EXPECT_EQ(got, 0u);
}

TEST(RealFileSystemTest, DevicesAreNeitherPresentNorOpened) {
  RealFileSystem fs;
  FileInfo info;
  ASSERT_TRUE(fs.stat("/dev/null", info).ok());
  EXPECT_FALSE(info.present);
  EXPECT_TRUE(S_ISCHR(info.mode));
  int fd = 0;
  ASSERT_TRUE(fs.open_read("/dev/null", fd, info).ok());
  EXPECT_EQ(fd, -1);
  EXPECT_FALSE(info.present);
}

}  // namespace
