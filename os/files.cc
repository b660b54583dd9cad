#include "os/files.h"

#include <fcntl.h>
#include <libgen.h>
#include <linux/limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

FileInfo file_info_of(const struct stat& st) {
  FileInfo info;
  info.present = S_ISREG(st.st_mode);
  info.dev = st.st_dev;
  info.ino = st.st_ino;
  info.size = st.st_size;
  info.mode = st.st_mode;
  info.uid = st.st_uid;
  info.gid = st.st_gid;
  info.mtime = st.st_mtim;
  info.ctime = st.st_ctim;
  return info;
}

Status query_file(const char* path, FileInfo& info) {
  info = FileInfo();
  struct stat st;
  if (::stat(path, &st) != 0) return status_failed("status", errno);
  info = file_info_of(st);
  return status_ok();
}

Status open_regular_read(const char* path, Fd& fd, FileInfo& info) {
  info = FileInfo();
  // O_NONBLOCK: a FIFO without a writer must not stall the run.
  fd = Fd(::open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.is_open()) return status_failed("open", errno);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) {
    const int err = errno;
    fd.close();
    return status_failed("status", err);
  }
  info = file_info_of(st);
  if (!info.present) fd.close();
  return status_ok();
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool same_version(const FileInfo& seen, const FileInfo& now, bool with_ctime) {
  auto same_time = [](const timespec& x, const timespec& y) {
    return x.tv_sec == y.tv_sec && x.tv_nsec == y.tv_nsec;
  };
  return seen.present == now.present && seen.dev == now.dev && seen.ino == now.ino &&
         seen.size == now.size && same_time(seen.mtime, now.mtime) &&
         (!with_ctime || same_time(seen.ctime, now.ctime));
}

void sync_directory_of(const char* path) {
  char copy[PATH_MAX];
  std::snprintf(copy, sizeof copy, "%s", path);
  Fd dir(::open(dirname(copy), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.is_open()) ::fsync(dir.get());
}
