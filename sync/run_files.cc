#include "sync/run_files.h"

namespace {
struct FileId {
  bool held = false;
  dev_t dev = 0;
  ino_t ino = 0;
};
FileId control_file;
FileId work_file;

FileId id_of(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 ? FileId{true, st.st_dev, st.st_ino} : FileId{};
}

bool same(const FileId& id, dev_t dev, ino_t ino) {
  return id.held && id.dev == dev && id.ino == ino;
}
}  // namespace

void hold_run_files(int control_fd, int work_fd) {
  control_file = id_of(control_fd);
  work_file = id_of(work_fd);
}

void release_run_files() {
  control_file = work_file = FileId{};
}

bool is_run_file(const struct stat& st) {
  return is_run_file(st.st_dev, st.st_ino);
}

bool is_run_file(dev_t dev, ino_t ino) {
  return same(control_file, dev, ino) || same(work_file, dev, ino);
}
