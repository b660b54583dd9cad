#include "os/replace_file.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string_view>

#include "os/files.h"
#include "os/signals.h"

namespace {
constexpr std::string_view kTempTag = ".twinfold-XXXXXX";

// Copies every extended attribute of the file at from onto fd, the file
// capabilities too unless without_capabilities.
Status copy_xattrs(FileSystem& fs, const char* from, int fd, XattrArea& area,
                   bool without_capabilities) {
  size_t listed = 0;
  Status status = fs.list_xattrs(from, area.names, listed);
  if (!status.ok()) {
    // A file system without attributes has none to keep.
    return status.error == ENOTSUP ? status_ok() : status_failed("attributes", status.error);
  }
  for (size_t at = 0; at < listed;) {
    const char* name = area.names + at;
    at += strnlen(name, listed - at) + 1;
    if (without_capabilities && std::strcmp(name, "security.capability") == 0) continue;
    size_t len = 0;
    status = fs.get_xattr(from, name, area.value, len);
    if (status.ok()) status = fs.set_xattr(fd, name, {area.value, len});
    if (!status.ok()) return status_failed("attributes", status.error);
  }
  return status_ok();
}

// On a share the status above may be this machine's cached one, which
// another client's edit has not reached yet: the target is opened just now
// (NFS revalidates on open) and its status asked of the file system itself.
// A target the runner cannot open for reading (mode 0200) keeps the check above.
Status still_as_seen_on_share(FileSystem& fs, const char* path, const FileInfo& seen) {
  int fd = -1;
  FileInfo opened;
  const Status open = fs.open_read(path, fd, opened);
  FileHandle target(&fs, fd);
  if (!open.ok()) {
    const bool unreadable = open.error == EACCES || open.error == EPERM;
    return unreadable ? status_ok() : status_failed("target changed", open.error);
  }
  if (!target.is_open()) return status_failed("target changed", kNoSystemError);
  FileInfo now;
  const Status queried = fs.fstat_fresh(target.get(), now);
  if (!queried.ok()) return status_failed("target changed", queried.error);
  if (!same_version(seen, now, true)) return status_failed("target changed", kNoSystemError);
  return status_ok();
}

// Whether the file at path is still what seen says: the same version, or,
// when nothing was there, still nothing.
Status still_as_seen(FileSystem& fs, const char* path, const FileInfo& seen, int on_share = -1) {
  FileInfo now;
  const Status queried = fs.stat(path, now, false);
  if (!queried.ok()) {
    if (!seen.present && queried.error == ENOENT) return status_ok();
    return status_failed(seen.present ? "target changed" : "status", queried.error);
  }
  if (!seen.present) return status_failed("target appeared", kNoSystemError);
  if (!same_version(seen, now, true)) return status_failed("target changed", kNoSystemError);
  const bool share = on_share < 0 ? fs.on_share(path) : on_share == 1;
  return share ? still_as_seen_on_share(fs, path, seen) : status_ok();
}

// Renames temp to target only while nothing is at target: RENAME_NOREPLACE
// where the file system has it, else a hard link (which fails on an existing
// name) and the temporary name's removal, else a plain rename after a check.
Status rename_no_replace(FileSystem& fs, const char* temp, const char* target) {
  Status status = fs.rename(temp, target, RenameMode::kNoReplace);
  if (status.ok()) return status;
  if (status.error == EEXIST) return status_failed("target appeared", kNoSystemError);
  if (status.error != EINVAL && status.error != ENOSYS)
    return status_failed("rename", status.error);
  status = fs.link(temp, target);
  if (status.ok()) {
    fs.remove(temp);
    return status;
  }
  if (status.error == EEXIST) return status_failed("target appeared", kNoSystemError);
  if (status.error != EPERM && status.error != ENOTSUP && status.error != EMLINK) {
    return status_failed("rename", status.error);
  }
  const Status absent = still_as_seen(fs, target, FileInfo());
  if (!absent.ok()) return absent;
  status = fs.rename(temp, target, RenameMode::kReplace);
  return status.ok() ? status : status_failed("rename", status.error);
}
}  // namespace

Replacement::~Replacement() {
  replacement_abandon(*this);
}

bool replacement_temp_name(const char* target, char* temp) {
  const std::string_view path(target, strnlen(target, PATH_MAX));
  const size_t slash = path.rfind('/');
  const std::string_view dir = slash == std::string_view::npos ? "" : path.substr(0, slash + 1);
  std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t fixed = 1 + kTempTag.size();
  if (path.size() == PATH_MAX || base.empty() || dir.size() + fixed + 1 > PATH_MAX) return false;
  const size_t room = std::min<size_t>(NAME_MAX - fixed, PATH_MAX - 1 - fixed - dir.size());
  base = base.substr(0, std::min(base.size(), room));
  char* out = temp;
  out = std::copy(dir.begin(), dir.end(), out);
  *out++ = '.';
  out = std::copy(base.begin(), base.end(), out);
  out = std::copy(kTempTag.begin(), kTempTag.end(), out);
  *out = '\0';
  return true;
}

Status replacement_begin(FileSystem& fs, Replacement& r, const char* target) {
  replacement_abandon(r);
  r.fs = &fs;
  r.restamp = {0, UTIME_OMIT};
  r.on_share = -1;
  const size_t len = strnlen(target, PATH_MAX);
  if (len == PATH_MAX) return status_failed("temporary file", ENAMETOOLONG);
  std::memcpy(r.target, target, len + 1);
  if (!replacement_temp_name(target, r.temp)) {
    r.temp[0] = '\0';
    return status_failed("temporary file", ENAMETOOLONG);
  }
  int fd = -1;
  const Status made = fs.make_temp(r.temp, fd);
  if (!made.ok()) {
    r.temp[0] = '\0';
    return status_failed("temporary file", made.error);
  }
  r.fd = FileHandle(&fs, fd);
  return status_ok();
}

Status replacement_set_owner_mode(Replacement& r, const struct stat* like, mode_t mode) {
  // Before the mode, whose set-id bits a change of owner would clear.
  if (like != nullptr) r.fs->set_owner(r.fd.get(), like->st_uid, like->st_gid);
  const Status set = r.fs->set_mode(r.fd.get(), mode);
  return set.ok() ? set : status_failed("mode", set.error);
}

Status replacement_keep_metadata(Replacement& r, const FileInfo& old, XattrArea& area,
                                 bool new_owner) {
  FileSystem& fs = *r.fs;
  const int fd = r.fd.get();
  // The new file is the runner's: most often the old one is too, and
  // neither its owner nor (for a mode of 0600) its mode need changing.
  FileInfo made;
  Status queried = fs.fstat(fd, made);
  if (!queried.ok()) return status_failed("status", queried.error);
  const bool give = made.uid != old.uid || made.gid != old.gid;
  // Before the mode, whose set-id bits a change of owner would clear.
  if (give && !fs.set_owner(fd, old.uid, old.gid).ok()) {
    fs.set_owner(fd, static_cast<uid_t>(-1), old.gid);
  }
  const mode_t set_id = new_owner ? S_ISUID | S_ISGID : 0;
  const mode_t mode = old.mode & 07777 & ~set_id;
  if (give || (made.mode & 07777) != mode) fs.set_mode(fd, mode);  // not checked: as for a new file
  const Status attributes = copy_xattrs(fs, r.target, fd, area, new_owner);
  if (!attributes.ok()) return attributes;
  if (!give) return status_ok();
  FileInfo now;
  queried = fs.fstat(fd, now);
  if (!queried.ok()) return status_failed("status", queried.error);
  if (now.uid != old.uid || now.gid != old.gid) return status_failed("owner", EPERM);
  return status_ok();
}

void replacement_set_new_mode(Replacement& r, mode_t mode) {
  replacement_set_new_mode(r, mode, r.fs->umask());
}

void replacement_set_new_mode(Replacement& r, mode_t mode, mode_t mask) {
  r.fs->set_mode(r.fd.get(), mode & 0777 & ~mask);
}

// The sync's status, then the descriptor closed; the temporary file removed
// when either failed.
Status replacement_synced(Replacement& r, Status status) {
  if (!status.ok()) status = status_failed("sync", status.error);
  const Status closed = r.fd.close();
  if (status.ok() && !closed.ok()) status = status_failed("close", closed.error);
  if (!status.ok()) replacement_abandon(r);
  return status;
}

Status replacement_make_durable(Replacement& r, bool full) {
  return replacement_synced(r, r.fs->sync(r.fd.get(), full));
}

Status replacement_set_aside(Replacement& r) {
  // Started now, the writeback of many set-aside files runs together, and
  // their syncs at the commit find little left to wait for.
  if (!r.fd.is_open()) {
    replacement_abandon(r);
    return status_failed("close", EBADF);
  }
  r.fs->start_writeback(r.fd.get(), 0, 0);
  return status_ok();
}

Status replacement_sync(Replacement& r) {
  // Through the descriptor that wrote the file: opening it again would need
  // read permission, which the mode kept from a target (0200) may not give.
  if (!r.fd.is_open()) return status_failed("sync", EBADF);
  return replacement_make_durable(r, false);
}

void replacement_sync_each(std::span<Replacement* const> rs, std::span<Status> out) {
  constexpr size_t kMost = 256;
  const size_t count = std::min({rs.size(), out.size(), kMost});
  int fds[kMost];
  size_t open = 0;
  FileSystem* fs = nullptr;
  for (size_t i = 0; i < count; ++i) {
    if (!rs[i]->fd.is_open()) continue;
    fs = rs[i]->fs;
    fds[open++] = rs[i]->fd.get();
  }
  Status synced[kMost];
  if (fs != nullptr) fs->sync_each({fds, open}, {synced, open});
  for (size_t i = 0, k = 0; i < count; ++i) {
    // Through the descriptor that wrote it, as replacement_sync.
    out[i] = rs[i]->fd.is_open() ? replacement_synced(*rs[i], synced[k++])
                                 : status_failed("sync", EBADF);
  }
}

Status replacement_commit(Replacement& r, const FileInfo* seen) {
  Status status;
  if (r.fd.is_open()) status = status_failed("close", EBADF);  // made durable first
  // A stop signal up to the rename still leaves the target as it was.
  if (status.ok() && stop_signal() != 0) status = status_failed("stopped", EINTR);
  if (status.ok() && seen != nullptr && seen->present)
    status = still_as_seen(*r.fs, r.target, *seen, r.on_share);
  if (status.ok()) {
    if (seen != nullptr && !seen->present) {
      status = rename_no_replace(*r.fs, r.temp, r.target);
    } else {
      status = r.fs->rename(r.temp, r.target, RenameMode::kReplace);
      if (!status.ok()) status = status_failed("rename", status.error);
    }
  }
  if (!status.ok()) {
    replacement_abandon(r);
    return status;
  }
  r.temp[0] = '\0';
  if (r.restamp.tv_nsec != UTIME_OMIT) r.fs->set_times_at(r.target, r.restamp);
  return status;
}

void replacement_abandon(Replacement& r) {
  r.fd.close();
  if (r.temp[0] != '\0' && r.fs != nullptr) r.fs->remove(r.temp);
  r.temp[0] = '\0';
}
