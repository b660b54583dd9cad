/*
 * Compares device and inode numbers taken with fstat; a descriptor fstat fails on gives an id that
 * is not held, which matches no file at all.
 */
#include "sync/run_files.h"

RunFiles::FileId RunFiles::id_of(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 ? FileId{true, st.st_dev, st.st_ino} : FileId{};
}

bool RunFiles::same(const FileId& id, dev_t dev, ino_t ino) {
  return id.held && id.dev == dev && id.ino == ino;
}

void RunFiles::hold(int control_fd, int work_fd) {
  control_ = id_of(control_fd);
  work_ = id_of(work_fd);
}

void RunFiles::release() {
  control_ = work_ = FileId{};
}

bool RunFiles::is_run_file(dev_t dev, ino_t ino) const {
  return same(control_, dev, ino) || same(work_, dev, ino);
}
