// Safe replacement of a file: the new content is written to a temporary file
// beside the target and renamed over it only once complete and synced, so
// that the target's path shows either its old content or the whole new one.
// A temporary file that does not end in the rename is removed on every path.
#ifndef TWINFOLD_OS_REPLACE_FILE_H_
#define TWINFOLD_OS_REPLACE_FILE_H_

#include <linux/limits.h>
#include <sys/stat.h>

#include "os/fd.h"
#include "os/file_info.h"
#include "os/status.h"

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
  kData,    // the file's data and size (fdatasync)
  kFull,    // the file's data and metadata, and after the rename its directory
  kSynced,  // set aside and synced by replacement_sync: nothing more before the rename
};

// Creates ".BASE.twinfold-XXXXXX" beside target, BASE being target's last
// component cut so that the name fits NAME_MAX and the path PATH_MAX.
Status replacement_begin(Replacement& r, const char* target);
// Gives the temporary file like's owner where the runner may (not checked:
// only root may give a file away), then the permission bits mode.
Status replacement_set_owner_mode(Replacement& r, const struct stat* like, mode_t mode);
// Gives the temporary file the replaced file's owner, group, permission bits
// and extended attributes (ACLs among them), then checks it: fails ("owner",
// "attributes") when the owner or group could not be kept or an attribute
// could not be copied. The group alone is kept where the owner cannot be.
Status replacement_keep_metadata(Replacement& r, const FileInfo& old);
// A new file's permission bits: mode without set-id bits, less the umask.
// Not checked: file systems without permission bits refuse it.
void replacement_set_new_mode(Replacement& r, mode_t mode);
// Starts the temporary file's writeback and closes it, to be synced and
// committed later (its descriptor is free meanwhile); on failure it is gone.
Status replacement_set_aside(Replacement& r);
// Syncs a set-aside temporary file's data, opening it again for that.
Status replacement_sync(Replacement& r);
// Syncs as asked, closes and renames the temporary file over the target.
// With seen, the target must still be as seen: the same version of the same
// file ("target changed") or, when it was not present, still not there: a
// file that appeared meanwhile is never replaced ("target appeared"). A stop
// signal received before the rename abandons it ("stopped"). On failure the
// temporary file is gone and the target as it was.
Status replacement_commit(Replacement& r, Durability durability, const FileInfo* seen = nullptr);
// Removes the temporary file; the target stays as it was.
void replacement_abandon(Replacement& r);

#endif  // TWINFOLD_OS_REPLACE_FILE_H_
