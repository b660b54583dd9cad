// What two status results tell together: whether they name one file or one
// version of it.
#ifndef TWINFOLD_OS_FILES_H_
#define TWINFOLD_OS_FILES_H_

#include <sys/stat.h>

#include "os/fd.h"
#include "os/file_info.h"
#include "os/status.h"

FileInfo file_info_of(const struct stat& st);

// Whether two status results are of one file (device and inode).
bool same_file(const struct stat& a, const struct stat& b);
// Whether now is the version seen: one file, same size and modification
// time to the nanosecond, and, when with_ctime, the same status-change time
// (which no write or rename can keep).
bool same_version(const FileInfo& seen, const FileInfo& now, bool with_ctime);

#endif  // TWINFOLD_OS_FILES_H_
