// The run's own control and work files. Both change under the run, so while
// it holds them neither may be a copy's source or target, under any name (a
// link, "./rqx.rqx"): such a pair is reported instead.
#ifndef TWINFOLD_SYNC_RUN_FILES_H_
#define TWINFOLD_SYNC_RUN_FILES_H_

#include <sys/stat.h>

// Notes the files behind the two open descriptors, by device and inode.
void hold_run_files(int control_fd, int work_fd);
// From here on they are files like any other.
void release_run_files();
bool is_run_file(const struct stat& st);
bool is_run_file(dev_t dev, ino_t ino);

#endif  // TWINFOLD_SYNC_RUN_FILES_H_
