// Safe replacement of a file: the new content is written to a temporary file
// beside the target and renamed over it only once complete and durable, so
// that the target's path shows either its old content or the whole new one.
// A temporary file that does not end in the rename is removed on every path.
// Every call goes through a FileSystem.
#ifndef TWINFOLD_OS_REPLACE_FILE_H_
#define TWINFOLD_OS_REPLACE_FILE_H_

#include <linux/limits.h>
#include <sys/stat.h>

#include <span>

#include "os/file_info.h"
#include "os/file_system.h"
#include "os/status.h"

// A replacement under way: the temporary file, open for writing until it is
// made durable or set aside, and the file it is to replace.
struct Replacement {
  FileSystem* fs = nullptr;
  FileHandle fd;
  char temp[PATH_MAX];    // the temporary file's path; empty when there is none
  char target[PATH_MAX];  // the path it is renamed to
  // A modification time given again by path after the rename (UTIME_OMIT:
  // none), for a file system that stamps a renamed file with the time of
  // the rename (fusefat).
  timespec restamp = {0, UTIME_OMIT};
  // Whether the target lies on a network or FUSE file system, as its
  // caller knows it: -1 not known, asked at the commit.
  int on_share = -1;
  // Only the paths' first bytes are set: a batch's places keep their pages
  // untouched until a copy uses them.
  Replacement() { temp[0] = target[0] = '\0'; }
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;
  ~Replacement();  // removes a temporary file still there
};

// Room for the names and one value of a file's extended attributes.
struct XattrArea {
  char names[65536];
  char value[65536];
};

// ".BASE.twinfold-XXXXXX" beside target, BASE being target's last component
// cut so that the name fits NAME_MAX and the path PATH_MAX; into temp
// (PATH_MAX bytes). False when no such name fits.
bool replacement_temp_name(const char* target, char* temp);
// Creates the temporary file beside target.
Status replacement_begin(FileSystem& fs, Replacement& r, const char* target);
// Gives the temporary file like's owner where the runner may (not checked:
// only root may give a file away), then the permission bits mode.
Status replacement_set_owner_mode(Replacement& r, const struct stat* like, mode_t mode);
// Gives the temporary file the replaced file's owner, group, permission bits
// and extended attributes (ACLs among them), each only where the new file
// differs, then checks a given owner: fails ("owner",
// "attributes") when the owner or group could not be kept or an attribute
// could not be copied. The group alone is kept where the owner cannot be.
// With new_owner (the content comes from another owner than old's) the
// set-user-ID and set-group-ID bits and security.capability are dropped:
// they would give the new content the old owner's powers.
Status replacement_keep_metadata(Replacement& r, const FileInfo& old, XattrArea& area,
                                 bool new_owner = false);
// A new file's permission bits: mode without set-id bits, less the umask.
// Not checked: file systems without permission bits refuse it.
void replacement_set_new_mode(Replacement& r, mode_t mode);
// The same with the umask as mask, asked once by the caller.
void replacement_set_new_mode(Replacement& r, mode_t mode, mode_t mask);
// Makes the temporary file durable and closes it: its data and size
// (fdatasync), or with full its metadata too (fsync).
Status replacement_make_durable(Replacement& r, bool full);
// Starts the temporary file's writeback, to be made durable later by
// replacement_sync; its descriptor stays open meanwhile. On failure it is gone.
Status replacement_set_aside(Replacement& r);
// Makes a set-aside temporary file's data durable through the descriptor
// that wrote it, then closes that; on failure the temporary file is gone.
Status replacement_sync(Replacement& r);
// replacement_sync for each of rs (set aside, of one file system), the
// syncs issued at once; each one's status into out, a failed one's temporary
// file gone.
void replacement_sync_each(std::span<Replacement* const> rs, std::span<Status> out);
// Renames the durable temporary file over the target. With seen, the target
// must still be as seen: the same version of the same file ("target
// changed") or, when it was not present, still not there: a file that
// appeared meanwhile is never replaced ("target appeared"). A stop signal
// received before the rename abandons it ("stopped"). On failure the
// temporary file is gone and the target as it was. After the rename the
// restamp time, if any, is given to the target by path (not checked: the
// content is in place, and a time not kept only makes the next run copy the
// same bytes back).
Status replacement_commit(Replacement& r, const FileInfo* seen = nullptr);
// Removes the temporary file; the target stays as it was.
void replacement_abandon(Replacement& r);

#endif  // TWINFOLD_OS_REPLACE_FILE_H_
