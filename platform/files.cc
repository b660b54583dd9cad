/*
 * Wraps open, fstat and fsync for the run, giving failures as a Status except in the directory
 * sync, which drops them.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <libgen.h>
#include <linux/limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

Status open_regular_read(const char* path, Fd& fd, FileInfo& info) {
  // Cleared first, so that a failure or a file that is not regular leaves size at -1, not an
  // earlier result.
  info = FileInfo();
  // O_NONBLOCK: a FIFO without a writer must not stall the run.
  fd = Fd(::open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.is_open()) return status_failed("open", errno);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) {
    // Saved before the close, which may change errno.
    const int err = errno;
    fd.close();
    return status_failed("status", err);
  }
  if (!S_ISREG(st.st_mode)) {
    fd.close();
    return status_ok();
  }
  info.mtime = st.st_mtim;
  info.size = st.st_size;
  info.mode = st.st_mode;
  info.dev = st.st_dev;
  info.ino = st.st_ino;
  return status_ok();
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void sync_directory_of(const char* path) {
  // dirname may write into its argument, so it gets a copy.
  char copy[PATH_MAX];
  std::snprintf(copy, sizeof copy, "%s", path);
  Fd dir(::open(dirname(copy), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.is_open()) ::fsync(dir.get());
}
