// A share for the end-to-end tests: a directory passed through faultfs (FUSE)
// to a mount point, with the faults its options choose.
#ifndef TWINFOLD_TESTS_FAULT_MOUNT_H_
#define TWINFOLD_TESTS_FAULT_MOUNT_H_

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "tmux_session.h"
#include "twinfold_e2e.h"

namespace e2e {

// faultfs running in the background, SOURCE mounted on MOUNTPOINT.
class FaultMount {
 public:
  // Mounts source on mount_point (both existing directories) and waits until
  // the mount is there or faultfs has given up.
  FaultMount(const std::string& source, const std::string& mount_point,
             const std::vector<std::string>& options);
  // Runs argv, another FUSE program that stays in the foreground, to mount
  // on mount_point; unusable() when argv[0] is not installed.
  FaultMount(const std::vector<std::string>& argv, const std::string& mount_point);
  // Unmounts and waits for faultfs to end.
  ~FaultMount();
  FaultMount(const FaultMount&) = delete;
  FaultMount& operator=(const FaultMount&) = delete;

  bool mounted() const { return mounted_; }
  // Why there is no mount; unusable() when FUSE cannot be used on this
  // machine (faultfs not built, no /dev/fuse, the mount refused).
  const std::string& error() const { return error_; }
  bool unusable() const { return unusable_; }

 private:
  void start(const std::vector<std::string>& argv, bool any_exit_refused);
  void unmount();

  TempDir log_dir_;  // faultfs's output, for the reason of a failure
  std::string mount_point_;
  pid_t pid_ = -1;
  bool mounted_ = false;
  bool unusable_ = false;
  std::string error_;
};

// The fixture of the runs on a share: the test's directory holds share/, the
// directory passed through, and mnt/, where the share is mounted.
class ShareTest : public TwinfoldTest {
 protected:
  void SetUp() override;
  // Mounts share/ on mnt/ with these faultfs options. Skips the test when
  // FUSE cannot be used here, except in CI (CI=true), where that fails too.
  void mount_share(const std::vector<std::string>& options);
  // Unmounts, so that the files are seen as the share left them.
  void unmount_share() { mount_.reset(); }
  // Mounts share/ answering each query a millisecond late with the kernel's
  // caches off, so that every query reaches faultfs; runs twinfold on
  // pairs.txt there, which must settle every pair with these counts; and
  // unmounts. faultfs's counts of queries are then in stats(). Skips as
  // mount_share does.
  void run_on_slow_share(long long pairs, long long copied, long long in_step);
  std::string stats() const { return dir / "stats"; }

  std::string share() const { return dir / "share"; }
  std::string mnt() const { return dir / "mnt"; }
  // A launch of twinfold whose current directory is the mount.
  Launch twinfold_on_share(std::vector<std::string> args) const;

 private:
  std::unique_ptr<FaultMount> mount_;
};

// The path of program on PATH or in /usr/sbin or /sbin (mkfs.vfat is there);
// empty when it is nowhere.
std::string installed_program(const std::string& program);

}  // namespace e2e

#endif  // TWINFOLD_TESTS_FAULT_MOUNT_H_
