// Safe replacement of a file: the new content is written to a temporary file
// beside the target and renamed over it only once complete and synced, so
// that the target's path shows either its old content or the whole new one.
// A temporary file that does not end in the rename is removed on every path.
#ifndef TWINFOLD_PLATFORM_REPLACE_FILE_H_
#define TWINFOLD_PLATFORM_REPLACE_FILE_H_

#include <linux/limits.h>
#include <sys/stat.h>

#include "platform/fd.h"
#include "platform/status.h"

// A replacement under way: the temporary file, open for writing, and the
// file it is to replace.
struct Replacement {
  Fd fd;
  char temp[PATH_MAX] = {};    // the temporary file's path; empty when there is none
  char target[PATH_MAX] = {};  // the path it is renamed to
  ~Replacement();              // removes a temporary file still there
};

// How much of a replacement is made durable before the rename.
enum class Durability {
  kData,  // the file's data and size (fdatasync)
  kFull,  // the file's data and metadata, and after the rename its directory
};

// Creates ".BASE.twinfold-XXXXXX" beside target, BASE being target's last
// component cut so that the name fits NAME_MAX and the path PATH_MAX.
Status replacement_begin(Replacement& r, const char* target);
// Gives the temporary file like's owner where the runner may (not checked:
// only root may give a file away), then the permission bits mode.
Status replacement_set_owner_mode(Replacement& r, const struct stat* like, mode_t mode);
// Syncs as asked, closes and renames the temporary file over the target.
// On failure the temporary file is gone and the target as it was.
Status replacement_commit(Replacement& r, Durability durability);
// Removes the temporary file; the target stays as it was.
void replacement_abandon(Replacement& r);

#endif  // TWINFOLD_PLATFORM_REPLACE_FILE_H_
