// The file system seam over the Linux system calls. It keeps no state of
// its own but the threads of sync_each, so any number of threads may call it at once.
#ifndef TWINFOLD_OS_REAL_FILE_SYSTEM_H_
#define TWINFOLD_OS_REAL_FILE_SYSTEM_H_

#include <memory>
#include <mutex>

#include "os/file_system.h"
#include "os/work_pool.h"

class RealFileSystem : public FileSystem {
 public:
  Status stat(const char* path, FileInfo& info, bool follow = true) override;
  Status open_read(const char* path, int& fd, FileInfo& info) override;
  Status check_writable(const char* path) override;
  Status check_directory_writable(const char* dir) override;
  Status real_path(const char* path, char* out) override;
  Status make_temp(char* path_template, int& fd) override;
  Status fstat(int fd, FileInfo& info) override;
  // An interrupted read fails with EINTR rather than being retried, so that
  // the caller sees a stop signal between two reads.
  Status read(int fd, std::span<char> buf, size_t& got) override;
  Status write(int fd, std::string_view data) override;
  // Interrupted, it fails with EINTR, as read does.
  Status copy_range(int from, int to, size_t max, size_t& moved) override;
  Status seek(int fd, int64_t offset, int whence, int64_t& at) override;
  Status set_size(int fd, int64_t size) override;
  void start_writeback(int fd, int64_t offset, int64_t len) override;
  Status sync(int fd, bool full) override;
  // The syncs kSyncsAtOnce at a time, on threads made at the first call.
  void sync_each(std::span<const int> fds, std::span<Status> out) override;
  Status close(int fd) override;
  Status set_times(int fd, const timespec& mtime) override;
  Status set_times_at(const char* path, const timespec& mtime) override;
  Status set_owner(int fd, uid_t uid, gid_t gid) override;
  Status set_mode(int fd, mode_t mode) override;
  // Read by setting it and setting it back: a file another thread creates
  // in between would get mode bits without the mask.
  mode_t umask() override;
  Status list_xattrs(const char* path, std::span<char> names, size_t& len) override;
  Status get_xattr(const char* path, const char* name, std::span<char> value, size_t& len) override;
  Status set_xattr(int fd, const char* name, std::string_view value) override;
  Status rename(const char* from, const char* to, RenameMode mode) override;
  Status link(const char* from, const char* to) override;
  Status remove(const char* path) override;
  Status make_directory(const char* path, mode_t mode) override;
  Status sync_directory_of(const char* path) override;
  // Only the first 64 supplementary groups are given.
  Identity identity() override;
  bool keeps_owners(const char* path) override;
  bool on_share(const char* path) override;
  Status list_directory(const char* dir, const std::function<void(const char*)>& visit) override;
  Status fstat_fresh(int fd, FileInfo& info) override;
  Status open_directory(const char* path, int& fd, FileInfo& info) override;
  Status stat_at(int dirfd, const char* name, FileInfo& info) override;
  void advise_sequential(int fd) override;

  static constexpr int kSyncsAtOnce = 16;

 private:
  std::mutex sync_mutex_;  // one sync_each at a time owns the pool
  std::unique_ptr<WorkPool> sync_pool_;
};

#endif  // TWINFOLD_OS_REAL_FILE_SYSTEM_H_
