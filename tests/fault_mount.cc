#include "fault_mount.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "tests/support/poll.h"

namespace e2e {
namespace {

constexpr const char* kFaultfs = FAULTFS_BINARY;
constexpr std::chrono::milliseconds kPoll{10};
constexpr int kMountRefused = 4;  // fuse_main's exit status when mounting failed

// Whether path is a mount point: another device than its parent's.
bool is_mount_point(const std::string& path) {
  struct stat here {};
  struct stat parent {};
  return stat(path.c_str(), &here) == 0 && stat((path + "/..").c_str(), &parent) == 0 &&
         here.st_dev != parent.st_dev;
}

// Whether pid has ended (and is reaped), waiting up to timeout; *status
// receives its exit status, 128 + the signal that ended it.
bool ended(pid_t pid, std::chrono::milliseconds timeout, int* status = nullptr) {
  const auto reaped = [&] {
    int ws = 0;
    const pid_t r = waitpid(pid, &ws, WNOHANG);
    if (r == pid && status != nullptr)
      *status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    return r == pid || (r < 0 && errno == ECHILD);
  };
  return test_support::poll_until(reaped, timeout, kPoll);
}

}  // namespace

FaultMount::FaultMount(const std::string& source, const std::string& mount_point,
                       const std::vector<std::string>& options)
    : mount_point_(mount_point) {
  unusable_ = true;
  if (kFaultfs[0] == '\0') {
    error_ = "faultfs was not built (libfuse3 and pkg-config were not found)";
    return;
  }
  std::vector<std::string> argv = {kFaultfs, source, mount_point, "-f"};
  argv.insert(argv.end(), options.begin(), options.end());
  start(argv, false);
}

FaultMount::FaultMount(const std::vector<std::string>& argv, const std::string& mount_point)
    : mount_point_(mount_point) {
  unusable_ = true;
  if (installed_program(argv.at(0)).empty()) {
    error_ = argv[0] + " is not installed";
    return;
  }
  start(argv, true);
}

// With any_exit_refused, every early exit of the program is taken for a
// mount this machine refuses (fusefat gives no status of its own for it).
void FaultMount::start(const std::vector<std::string>& argv, bool any_exit_refused) {
  struct stat fuse_device {};
  if (stat("/dev/fuse", &fuse_device) != 0 || !S_ISCHR(fuse_device.st_mode)) {
    error_ = "FUSE cannot be used here: no /dev/fuse";
    return;
  }
  const std::string log = log_dir_ / "faultfs.log";
  pid_ = test_support::spawn_background(argv, log);
  if (pid_ < 0) {
    error_ = "cannot start " + argv[0];
    return;
  }
  const auto deadline = Clock::now() + kWait;
  while (Clock::now() < deadline) {
    if (is_mount_point(mount_point_)) {
      mounted_ = true;
      unusable_ = false;
      return;
    }
    int status = -1;
    if (ended(pid_, std::chrono::milliseconds(0), &status)) {
      pid_ = -1;
      // fuse_main's status when the mount itself failed; any other is a fault of the test's.
      unusable_ = any_exit_refused || status == kMountRefused;
      error_ = argv[0] + " could not mount " + mount_point_ + " (status " + std::to_string(status) +
               "): " + read_file(log);
      return;
    }
    std::this_thread::sleep_for(kPoll);
  }
  unusable_ = false;  // faultfs runs but no mount appeared: a fault of its own
  error_ = "no mount on " + mount_point_ + " after " + std::to_string(kWait.count()) +
           " ms: " + read_file(log);
}

std::string installed_program(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = std::string(path != nullptr ? path : "") + ":/usr/sbin:/sbin";
  for (size_t from = 0; from <= dirs.size();) {
    const size_t colon = std::min(dirs.find(':', from), dirs.size());
    const std::string candidate = dirs.substr(from, colon - from) + "/" + program;
    if (colon > from && access(candidate.c_str(), X_OK) == 0) return candidate;
    from = colon + 1;
  }
  return "";
}

FaultMount::~FaultMount() {
  unmount();
}

void FaultMount::unmount() {
  if (pid_ < 0) return;
  if (!mounted_) kill(pid_, SIGKILL);  // no mount came in time: it is not waited for
  // As root the mount goes directly, otherwise through fusermount3; one still
  // busy is detached (EINVAL: nothing is mounted there). faultfs then ends.
  const char* mp = mount_point_.c_str();
  if (umount2(mp, 0) != 0 && errno != EINVAL) {
    spawn({"fusermount3", "-u", mount_point_});
    if (umount2(mp, MNT_DETACH) != 0 && errno != EINVAL) {
      spawn({"fusermount3", "-u", "-z", mount_point_});
    }
  }
  if (!ended(pid_, kWait)) {
    kill(pid_, SIGKILL);
    ended(pid_, kWait);
  }
  pid_ = -1;
  mounted_ = false;
}

void ShareTest::SetUp() {
  TwinfoldTest::SetUp();
  if (IsSkipped()) return;
  for (const std::string& d : {share(), mnt()}) {
    ASSERT_EQ(mkdir(d.c_str(), 0755), 0) << d << ": " << strerror(errno);
  }
}

void ShareTest::mount_share(const std::vector<std::string>& options) {
  mount_.reset();
  mount_ = std::make_unique<FaultMount>(share(), mnt(), options);
  if (mount_->mounted()) return;
  if (!mount_->unusable() || test_support::in_ci()) FAIL() << mount_->error();
  GTEST_SKIP() << mount_->error();
}

void ShareTest::run_on_slow_share(long long pairs, long long copied, long long in_step) {
  ASSERT_NO_FATAL_FAILURE(mount_share(
      {"--latency-us=1000", "--stats=" + stats(), "-o", "attr_timeout=0,entry_timeout=0"}));
  if (IsSkipped()) return;
  Screen prompt;
  EXPECT_EQ(full_run(twinfold_on_share({"pairs.txt"}), &prompt), 0);
  EXPECT_TRUE(is_summary(prompt, pairs, copied, in_step, 0)) << prompt.dump();
  unmount_share();
}

Launch ShareTest::twinfold_on_share(std::vector<std::string> args) const {
  Launch l = twinfold(std::move(args));
  l.setup = "cd mnt";  // the pane starts in the test's directory
  return l;
}

}  // namespace e2e
