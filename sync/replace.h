#ifndef TWINFOLD_SYNC_REPLACE_H_
#define TWINFOLD_SYNC_REPLACE_H_

#include <sys/stat.h>

#include <cstddef>

#include "os/file_system.h"

// Puts the work file at work_name in the control file's place in one atomic
// step, keeping the control file's permission bits; a control file that is
// a symbolic link keeps its link and the file it names is replaced. Across
// file systems the content is first written beside the control file, through fs. On
// failure the control file is as it was, the work file keeps the new lines,
// and why holds a short reason (never the path, which is outside text).
// read is the control file as the run opened it and work_fd a descriptor of
// the work file it wrote: when either path names another file by now, or the
// control file changed during the run, nothing is replaced.
bool replace_control_file(FileSystem& fs, const char* control_path, const struct stat& read,
                          const char* work_name, int work_fd, char* why, size_t why_size);

// Removes the work file at work_name, but only while it is still the file at
// work_fd: after a run that settled no pair, there is nothing to record.
void remove_work_file(const char* work_name, int work_fd);

#endif  // TWINFOLD_SYNC_REPLACE_H_
