#include "os/replace_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "os/files.h"
#include "os/signals.h"

namespace {
constexpr std::string_view kTempTag = ".twinfold-XXXXXX";

// ".<basename>.twinfold-XXXXXX" in target's directory, into temp (PATH_MAX bytes).
bool make_temp_name(std::string_view path, char* temp) {
  const size_t slash = path.rfind('/');
  const std::string_view dir = slash == std::string_view::npos ? "" : path.substr(0, slash + 1);
  std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t fixed = 1 + kTempTag.size();
  if (base.empty() || dir.size() + fixed + 1 > PATH_MAX) return false;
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

// The extended attributes of one file, copied one at a time through these.
char xattr_names[65536];
char xattr_value[65536];

// Copies every extended attribute of the file at from onto fd.
Status copy_xattrs(const char* from, int fd) {
  const ssize_t listed = ::llistxattr(from, xattr_names, sizeof xattr_names);
  if (listed < 0) {
    // A file system without attributes has none to keep.
    return errno == ENOTSUP ? status_ok() : status_failed("attributes", errno);
  }
  for (ssize_t at = 0; at < listed;) {
    const char* name = xattr_names + at;
    at += static_cast<ssize_t>(strnlen(name, static_cast<size_t>(listed - at))) + 1;
    const ssize_t n = ::lgetxattr(from, name, xattr_value, sizeof xattr_value);
    if (n < 0 || ::fsetxattr(fd, name, xattr_value, static_cast<size_t>(n), 0) != 0) {
      return status_failed("attributes", errno);
    }
  }
  return status_ok();
}

// Whether the file at path is still what seen says: the same version, or,
// when nothing was there, still nothing.
Status still_as_seen(const char* path, const FileInfo& seen) {
  struct stat st;
  if (::lstat(path, &st) != 0) {
    if (!seen.present && errno == ENOENT) return status_ok();
    return status_failed(seen.present ? "target changed" : "status", errno);
  }
  if (!seen.present) return status_failed("target appeared", kNoSystemError);
  if (!same_version(seen, file_info_of(st), true)) {
    return status_failed("target changed", kNoSystemError);
  }
  return status_ok();
}

// Renames temp to target only while nothing is at target: RENAME_NOREPLACE
// where the file system has it, else a hard link (which fails on an existing
// name) and the temporary name's removal, else a plain rename after a check.
Status rename_no_replace(const char* temp, const char* target) {
  if (::renameat2(AT_FDCWD, temp, AT_FDCWD, target, RENAME_NOREPLACE) == 0) return status_ok();
  if (errno == EEXIST) return status_failed("target appeared", kNoSystemError);
  if (errno != EINVAL && errno != ENOSYS) return status_failed("rename", errno);
  if (::link(temp, target) == 0) {
    ::unlink(temp);
    return status_ok();
  }
  if (errno == EEXIST) return status_failed("target appeared", kNoSystemError);
  if (errno != EPERM && errno != ENOTSUP && errno != EMLINK) return status_failed("rename", errno);
  const Status absent = still_as_seen(target, FileInfo());
  if (!absent.ok()) return absent;
  if (::rename(temp, target) != 0) return status_failed("rename", errno);
  return status_ok();
}
}  // namespace

Replacement::~Replacement() {
  replacement_abandon(*this);
}

Status replacement_begin(Replacement& r, const char* target) {
  replacement_abandon(r);
  const size_t len = strnlen(target, PATH_MAX);
  if (len == PATH_MAX) return status_failed("temporary file", ENAMETOOLONG);
  std::memcpy(r.target, target, len + 1);
  if (!make_temp_name({target, len}, r.temp)) {
    r.temp[0] = '\0';
    return status_failed("temporary file", ENAMETOOLONG);
  }
  r.fd = Fd(::mkostemp(r.temp, O_CLOEXEC));
  if (!r.fd.is_open()) {
    const int err = errno;
    r.temp[0] = '\0';
    return status_failed("temporary file", err);
  }
  return status_ok();
}

Status replacement_set_owner_mode(Replacement& r, const struct stat* like, mode_t mode) {
  // Before fchmod, whose set-id bits a change of owner would clear.
  if (like != nullptr) ::fchown(r.fd.get(), like->st_uid, like->st_gid);
  if (::fchmod(r.fd.get(), mode) != 0) return status_failed("mode", errno);
  return status_ok();
}

Status replacement_keep_metadata(Replacement& r, const FileInfo& old) {
  const int fd = r.fd.get();
  // Before fchmod, whose set-id bits a change of owner would clear.
  if (::fchown(fd, old.uid, old.gid) != 0) ::fchown(fd, static_cast<uid_t>(-1), old.gid);
  ::fchmod(fd, old.mode & 07777);  // not checked: as for a new file
  const Status attributes = copy_xattrs(r.target, fd);
  if (!attributes.ok()) return attributes;
  struct stat st;
  if (::fstat(fd, &st) != 0) return status_failed("status", errno);
  if (st.st_uid != old.uid || st.st_gid != old.gid) return status_failed("owner", EPERM);
  return status_ok();
}

void replacement_set_new_mode(Replacement& r, mode_t mode) {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(r.fd.get(), mode & 0777 & ~mask);
}

Status replacement_set_aside(Replacement& r) {
  // Started now, the writeback of many set-aside files runs together, and
  // their syncs at the commit find little left to wait for.
  ::sync_file_range(r.fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
  if (!r.fd.close()) {
    const int err = errno;
    replacement_abandon(r);
    return status_failed("close", err);
  }
  return status_ok();
}

Status replacement_sync(Replacement& r) {
  Fd fd(::open(r.temp, O_RDONLY | O_NOCTTY | O_CLOEXEC));
  if (!fd.is_open() || ::fdatasync(fd.get()) != 0) return status_failed("sync", errno);
  return status_ok();
}

Status replacement_commit(Replacement& r, Durability durability, const FileInfo* seen) {
  Status status;
  if (durability != Durability::kSynced) {
    const int synced =
        durability == Durability::kFull ? ::fsync(r.fd.get()) : ::fdatasync(r.fd.get());
    if (synced != 0) status = status_failed("sync", errno);
  }
  if (r.fd.is_open() && !r.fd.close() && status.ok()) status = status_failed("close", errno);
  // A stop signal up to the rename still leaves the target as it was.
  if (status.ok() && stop_signal() != 0) status = status_failed("stopped", EINTR);
  if (status.ok() && seen != nullptr && seen->present) status = still_as_seen(r.target, *seen);
  if (status.ok()) {
    if (seen != nullptr && !seen->present) {
      status = rename_no_replace(r.temp, r.target);
    } else if (::rename(r.temp, r.target) != 0) {
      status = status_failed("rename", errno);
    }
  }
  if (!status.ok()) {
    replacement_abandon(r);
    return status;
  }
  r.temp[0] = '\0';
  if (durability == Durability::kFull) sync_directory_of(r.target);
  return status;
}

void replacement_abandon(Replacement& r) {
  r.fd.close();
  if (r.temp[0] != '\0') ::unlink(r.temp);
  r.temp[0] = '\0';
}
