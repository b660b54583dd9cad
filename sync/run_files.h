// The run's own control and work files. Both change under the run, so while
// it holds them neither may be a copy's source or target, under any name (a
// link, "./rqx.rqx"): such a pair is reported instead.
#ifndef TWINFOLD_SYNC_RUN_FILES_H_
#define TWINFOLD_SYNC_RUN_FILES_H_

#include <sys/stat.h>

class RunFiles {
 public:
  // Notes the files behind the two open descriptors, by device and inode.
  void hold(int control_fd, int work_fd);
  // From here on they are files like any other.
  void release();
  bool is_run_file(dev_t dev, ino_t ino) const;

 private:
  struct FileId {
    bool held = false;
    dev_t dev = 0;
    ino_t ino = 0;
  };
  static FileId id_of(int fd);
  static bool same(const FileId& id, dev_t dev, ino_t ino);

  FileId control_;
  FileId work_;
};

#endif  // TWINFOLD_SYNC_RUN_FILES_H_
