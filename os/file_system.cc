#include "os/file_system.h"

#include <algorithm>
#include <cerrno>

bool in_group(const Identity& id, gid_t gid) {
  // CAP_CHOWN gives a file to any group, a member or not.
  if (id.may_chown || id.gid == gid) return true;
  const int count = std::clamp(id.group_count, 0, static_cast<int>(std::size(id.groups)));
  return std::find(id.groups, id.groups + count, gid) != id.groups + count;
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    close();
    fs_ = other.fs_;
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

Status FileHandle::close() {
  if (fd_ < 0) return status_ok();
  const int fd = fd_;
  fd_ = -1;
  // Not retried: Linux releases the descriptor even when close fails.
  if (fs_ == nullptr) return status_failed("close", EBADF);
  return fs_->close(fd);
}

Status FileSystem::set_times_at(const char*, const timespec&) {
  return status_failed("times", ENOTSUP);
}

Status FileSystem::open_directory(const char*, int& fd, FileInfo& info) {
  fd = -1;
  info = FileInfo();
  return status_failed("directory", ENOSYS);
}

Status FileSystem::stat_at(int, const char*, FileInfo& info) {
  info = FileInfo();
  return status_failed("status", ENOSYS);
}

void FileSystem::advise_sequential(int) {}

void FileSystem::sync_each(std::span<const int> fds, std::span<Status> out) {
  for (size_t i = 0; i < fds.size() && i < out.size(); ++i) out[i] = sync(fds[i], false);
}

bool FileSystem::on_share(const char*) {
  return false;
}

Status FileSystem::fstat_fresh(int fd, FileInfo& info) {
  return fstat(fd, info);
}

Status FileSystem::list_directory(const char*, const std::function<void(const char*)>&) {
  return status_failed("directory", ENOTSUP);
}

timespec FileSystem::now() {
  // The coarse clock the kernel stamps files by: a file made after this
  // call never shows an earlier time.
  timespec t{};
  clock_gettime(CLOCK_REALTIME_COARSE, &t);
  return t;
}
