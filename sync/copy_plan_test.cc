// The plan's view of a target on the real file system.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/limits.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "sync/update_test_util.h"

namespace {

using sync_test::CapturedStdout;
using sync_test::kNew;
using sync_test::kOld;
using sync_test::stamp_of;
using sync_test::UpdateTest;
using test_support::read_file;

// A program that runs from path until the test ends; killed and reaped then.
class Running {
 public:
  explicit Running(const std::string& path) : pid_(fork()) {
    if (pid_ == 0) {
      execl(path.c_str(), path.c_str(), "30", static_cast<char*>(nullptr));
      _exit(127);
    }
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) != nullptr) path_ = resolved;  // as /proc shows it
  }
  ~Running() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

  // Waits until the child runs the program (its executable is path), for at most 5 s.
  bool started() const {
    const std::string exe = "/proc/" + std::to_string(pid_) + "/exe";
    for (int tries = 0; pid_ > 0 && tries < 500; ++tries) {
      char target[PATH_MAX] = {};
      if (readlink(exe.c_str(), target, sizeof target - 1) > 0 && path_ == target) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Whether the program is still running (not ended, not a zombie).
  bool alive() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  pid_t pid_;
  std::string path_;
};

// The kernel refuses to open a running program's file for writing; the copy
// goes to a temporary file renamed over its name, which the program does not
// prevent, so the plan must not ask for that open. The program keeps the old file.
TEST_F(UpdateTest, RunningProgramIsReplacedByItsNewerSource) {
  const std::string program = read_file("/bin/sleep");
  ASSERT_FALSE(program.empty());
  make("a", program, kOld, 0755);
  make("b", "a newer version of the program", kNew, 0755);
  const Running running(a());
  ASSERT_TRUE(running.started());
  const int fd = open(a().c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_LT(fd, 0) << "a running program opened for writing";
  ASSERT_EQ(errno, ETXTBSY);
  new_pair_line();
  char action = ' ';
  {
    CapturedStdout out;  // the error line, if any, kept out of the test's log
    action = run_pair();
  }
  EXPECT_EQ(action, 'A') << reason_text(st_.reason).text;
  EXPECT_TRUE(read_file(a()) == "a newer version of the program");  // not the program's bytes
  EXPECT_EQ(stamp_of(a()), kNew);
  EXPECT_EQ(line(), settled(a(), b(), kNew, 30));
  EXPECT_TRUE(temp_files().empty());
  EXPECT_TRUE(running.alive());
}

}  // namespace
