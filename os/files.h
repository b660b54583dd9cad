// File system queries of the run: a file's status without opening it, a
// regular file opened for reading, whether two results name one file or one
// version of it, and directory syncs.
#ifndef TWINFOLD_OS_FILES_H_
#define TWINFOLD_OS_FILES_H_

#include <sys/stat.h>

#include "os/fd.h"
#include "os/file_info.h"
#include "os/status.h"

// The status of the file path names (following links), without opening it:
// nothing, not even a device, is opened. A directory, FIFO, socket or device
// is given as not present with an ok status; so is a path that is not there
// (ENOENT, ENOTDIR), whose status says so. Other failures (EACCES on a
// directory, ELOOP, EIO) say why.
Status query_file(const char* path, FileInfo& info);

// Opens path for binary reading into fd, but only a regular file: anything
// else leaves fd closed (status ok, info.present false); the open never
// blocks. The fstat of the open descriptor gives info.
Status open_regular_read(const char* path, Fd& fd, FileInfo& info);

FileInfo file_info_of(const struct stat& st);

// Whether two status results are of one file (device and inode).
bool same_file(const struct stat& a, const struct stat& b);
// Whether now is the version seen: one file, same size and modification
// time to the nanosecond, and, when with_ctime, the same status-change time
// (which no write or rename can keep).
bool same_version(const FileInfo& seen, const FileInfo& now, bool with_ctime);

// Syncs the directory that holds path, so that a rename in it is on disk.
// Not checked: the file itself is already synced, and nothing is left to undo.
void sync_directory_of(const char* path);

#endif  // TWINFOLD_OS_FILES_H_
