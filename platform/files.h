// File system queries of the run: a regular file opened for reading with its
// status, whether two status results name one file, and directory syncs.
#ifndef TWINFOLD_PLATFORM_FILES_H_
#define TWINFOLD_PLATFORM_FILES_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>

#include "platform/fd.h"
#include "platform/status.h"

// What inspection takes from an open file: the fstat(2) the open made.
struct FileInfo {
  timespec mtime = {};
  int64_t size = -1;
  mode_t mode = 0;
  dev_t dev = 0;  // with ino: which file it is
  ino_t ino = 0;
};

// Opens path for binary reading into fd, but only a regular file: a
// directory, FIFO, socket or device is treated as absent (fd stays closed,
// the status is ok), and the open never blocks. The same fstat gives info.
// A failed open or fstat leaves fd closed and says why.
Status open_regular_read(const char* path, Fd& fd, FileInfo& info);

// Whether two status results are of one file (device and inode).
bool same_file(const struct stat& a, const struct stat& b);

// Syncs the directory that holds path, so that a rename in it is on disk.
// Not checked: the file itself is already synced, and nothing is left to undo.
void sync_directory_of(const char* path);

#endif  // TWINFOLD_PLATFORM_FILES_H_
