// FakeFileSystem's calls that change a file's status or the names in a
// directory.
#include <libgen.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "os/fake_file_system.h"

namespace {

// A bare prefix is not a name: "user." is refused, "user.a" passes, and so does any longer name
// under one of the four prefixes.
bool has_xattr_namespace(std::string_view name) {
  for (std::string_view space : {"user.", "trusted.", "security.", "system."}) {
    if (name.starts_with(space) && name.size() > space.size()) return true;
  }
  return false;
}

// What the xattr calls give out: the size alone into an empty buffer,
// ERANGE into one too small.
int give_out(std::string_view value, std::span<char> out, size_t& len) {
  // len is set before the buffer is looked at, so an empty buffer learns the size to allocate. For
  // a value of 5 bytes, an empty buffer gives 0 and len 5, one of 4 bytes gives ERANGE and len 0,
  // and one of 8 gets 5 bytes with its last 3 left as they were.
  len = value.size();
  if (out.empty()) return 0;
  if (out.size() < value.size()) {
    len = 0;
    return ERANGE;
  }
  std::copy(value.begin(), value.end(), out.begin());
  return 0;
}

// UTIME_OMIT and UTIME_NOW lie outside the range of real nanoseconds, so they have to be let
// through by name. The seconds are not checked.
bool valid_time(const timespec& t) {
  return (t.tv_nsec >= 0 && t.tv_nsec < 1'000'000'000) || t.tv_nsec == UTIME_OMIT ||
         t.tv_nsec == UTIME_NOW;
}

}  // namespace

Status FakeFileSystem::set_times(int fd, const timespec& mtime) {
  if (const Status s = begin(FsCall::kSetTimes); !s.ok()) return s;
  std::lock_guard lock(mu_);
  Open* open = open_of(fd);
  if (open == nullptr) return status_failed("times", EBADF);
  if (!valid_time(mtime)) return status_failed("times", EINVAL);
  FakeNode& node = *open->node;
  // One tick serves both times. A second tick for UTIME_NOW would put the modification time a
  // second after the status change.
  node.ctime = tree_.tick();
  if (mtime.tv_nsec == UTIME_NOW) {
    node.mtime = node.ctime;
  } else if (mtime.tv_nsec != UTIME_OMIT) {
    node.mtime = mtime;
  }
  return status_ok();
}

Status FakeFileSystem::set_times_at(const char* path, const timespec& mtime) {
  if (const Status s = begin(FsCall::kSetTimesAt); !s.ok()) return s;
  std::lock_guard lock(mu_);
  // Follows a link at the end of path, so its target is stamped; the xattr calls by path below
  // look at the link itself.
  const FakeLookup at = tree_.find(path, true);
  // A lookup can find no node and still have error 0, when the parent was reached but the last
  // name is missing. That case becomes ENOENT here and in the other calls by path.
  if (at.node == nullptr) return status_failed("times", at.error != 0 ? at.error : ENOENT);
  if (!valid_time(mtime)) return status_failed("times", EINVAL);
  at.node->ctime = tree_.tick();
  if (mtime.tv_nsec == UTIME_NOW) {
    at.node->mtime = at.node->ctime;
  } else if (mtime.tv_nsec != UTIME_OMIT) {
    at.node->mtime = mtime;
  }
  return status_ok();
}

Status FakeFileSystem::set_owner(int fd, uid_t uid, gid_t gid) {
  if (const Status s = begin(FsCall::kSetOwner); !s.ok()) return s;
  std::lock_guard lock(mu_);
  Open* open = open_of(fd);
  if (open == nullptr) return status_failed("owner", EBADF);
  FakeNode& node = *open->node;
  // An id of -1 asks for no change, so it counts as the same owner or as a group of one's own.
  // Without privilege all three conditions must hold: owner 1000 in groups 100 and 50 may pass gid
  // 50, but gid 60 gives EPERM, as does any uid other than 1000 or -1.
  const bool same_uid = uid == static_cast<uid_t>(-1) || uid == node.uid;
  const bool own_group = gid == static_cast<gid_t>(-1) || in_group(identity_, gid);
  if (!identity_.may_chown && !(identity_.uid == node.uid && same_uid && own_group)) {
    return status_failed("owner", EPERM);
  }
  if (uid != static_cast<uid_t>(-1)) node.uid = uid;
  if (gid != static_cast<gid_t>(-1)) node.gid = gid;
  // As Linux does for every change of owner, a privileged one's too.
  if (S_ISREG(node.mode)) {
    // The set-group-ID bit goes only where the group may execute: 06755 becomes 0755, while 02644
    // stays as it is. Both ids being -1 does not skip this.
    node.mode &= ~S_ISUID;
    if ((node.mode & S_IXGRP) != 0) node.mode &= ~S_ISGID;
  }
  node.ctime = tree_.tick();
  return status_ok();
}

Status FakeFileSystem::set_mode(int fd, mode_t mode) {
  if (const Status s = begin(FsCall::kSetMode); !s.ok()) return s;
  std::lock_guard lock(mu_);
  Open* open = open_of(fd);
  if (open == nullptr) return status_failed("mode", EBADF);
  FakeNode& node = *open->node;
  if (!identity_.may_chown && identity_.uid != node.uid) return status_failed("mode", EPERM);
  // The type bits come from the node and only the low twelve from the caller, so no mode passed in
  // can turn a file into a directory.
  node.mode = (node.mode & S_IFMT) | (mode & 07777);
  node.ctime = tree_.tick();
  return status_ok();
}

mode_t FakeFileSystem::umask() {
  // Reads the mask without replacing it, unlike umask(2). The return type has no room for a
  // status, so the one from begin is dropped.
  begin(FsCall::kUmask);
  std::lock_guard lock(mu_);
  return umask_;
}

Status FakeFileSystem::list_xattrs(const char* path, std::span<char> names, size_t& len) {
  // Cleared before anything can fail, so a caller never reads a stale length after an error.
  len = 0;
  if (const Status s = begin(FsCall::kListXattrs); !s.ok()) return s;
  std::lock_guard lock(mu_);
  const FakeLookup at = tree_.find(path, false);
  if (at.node == nullptr) return status_failed("attributes", at.error != 0 ? at.error : ENOENT);
  std::string listed;
  // Each name ends in a NUL, as listxattr(2) gives them, and the map keeps them sorted: "user.a"
  // and "user.b" make 14 bytes. A file without attributes succeeds with len 0.
  for (const auto& entry : at.node->xattrs) listed.append(entry.first).push_back('\0');
  const int err = give_out(listed, names, len);
  return err == 0 ? status_ok() : status_failed("attributes", err);
}

Status FakeFileSystem::get_xattr(const char* path, const char* name, std::span<char> value,
                                 size_t& len) {
  len = 0;
  if (const Status s = begin(FsCall::kGetXattr); !s.ok()) return s;
  std::lock_guard lock(mu_);
  const FakeLookup at = tree_.find(path, false);
  if (at.node == nullptr) return status_failed("attributes", at.error != 0 ? at.error : ENOENT);
  const auto it = at.node->xattrs.find(name);
  // Keeps a missing attribute apart from an empty one, which succeeds with len 0.
  if (it == at.node->xattrs.end()) return status_failed("attributes", ENODATA);
  const int err = give_out(it->second, value, len);
  return err == 0 ? status_ok() : status_failed("attributes", err);
}

Status FakeFileSystem::set_xattr(int fd, const char* name, std::string_view value) {
  if (const Status s = begin(FsCall::kSetXattr); !s.ok()) return s;
  std::lock_guard lock(mu_);
  Open* open = open_of(fd);
  if (open == nullptr) return status_failed("attributes", EBADF);
  if (!has_xattr_namespace(name)) return status_failed("attributes", EOPNOTSUPP);
  // Adds the attribute or replaces its value; there is no create-only or replace-only form.
  open->node->xattrs[name] = std::string(value);
  open->node->ctime = tree_.tick();
  return status_ok();
}

Status FakeFileSystem::rename(const char* from, const char* to, RenameMode mode) {
  if (const Status s = begin(FsCall::kRename); !s.ok()) return s;
  std::lock_guard lock(mu_);
  const int err = rename_locked(from, to, mode);
  return err == 0 ? status_ok() : status_failed("rename", err);
}

// The caller holds mu_. Returns an errno value, or 0. Every check comes before the first change to
// the tree, so a refused rename moves nothing and uses no tick of the clock.
int FakeFileSystem::rename_locked(const char* from, const char* to, RenameMode mode) {
  const FakeLookup src = tree_.find(from, false);
  const FakeLookup dst = tree_.find(to, false);
  if (src.error != 0 || dst.error != 0) return src.error != 0 ? src.error : dst.error;
  if (src.node == nullptr) return ENOENT;
  // Only the root has no parent, and the next line dereferences both.
  if (src.parent == nullptr || dst.parent == nullptr) return EBUSY;  // the root
  if (src.parent->read_only || dst.parent->read_only) return EACCES;
  if (mode == RenameMode::kNoReplace && dst.node != nullptr) return EEXIST;
  if (mode == RenameMode::kExchange && dst.node == nullptr) return ENOENT;
  // A directory cannot move below itself.
  if (dst.path.starts_with(src.path + "/")) return EINVAL;
  if (mode == RenameMode::kExchange) {
    // An exchange needs the test the other way round too, since each path takes the other's place.
    if (src.path.starts_with(dst.path + "/")) return EINVAL;
    tree_.exchange(src.path, dst.path);
    src.node->ctime = dst.node->ctime = tree_.tick();
    return 0;
  }
  // Two names of one file: rename(2) leaves both.
  if (dst.node == src.node) return 0;
  if (dst.node != nullptr) {
    const bool src_dir = S_ISDIR(src.node->mode);
    const bool dst_dir = S_ISDIR(dst.node->mode);
    if (src_dir != dst_dir) return src_dir ? ENOTDIR : EISDIR;
    if (dst_dir && tree_.has_entries(dst.path)) return ENOTEMPTY;
  }
  tree_.move(src.path, dst.path);
  src.node->ctime = tree_.tick();
  return 0;
}

Status FakeFileSystem::link(const char* from, const char* to) {
  if (const Status s = begin(FsCall::kLink); !s.ok()) return s;
  std::lock_guard lock(mu_);
  // As link(2) does, a link at from is linked itself.
  const FakeLookup src = tree_.find(from, false);
  if (src.node == nullptr) return status_failed("link", src.error != 0 ? src.error : ENOENT);
  if (S_ISDIR(src.node->mode)) return status_failed("link", EPERM);
  const FakeLookup dst = tree_.find(to, false);
  if (const Status s = create_check(dst, "link"); !s.ok()) return s;
  if (dst.node != nullptr) return status_failed("link", EEXIST);
  // Both names now share one node, so they have the same inode, content and times, and info_of
  // counts a link for each.
  tree_.put(dst.path, src.node);
  src.node->ctime = tree_.tick();
  return status_ok();
}

Status FakeFileSystem::remove(const char* path) {
  if (const Status s = begin(FsCall::kRemove); !s.ok()) return s;
  std::lock_guard lock(mu_);
  const FakeLookup at = tree_.find(path, false);
  if (at.node == nullptr) return status_failed("remove", at.error != 0 ? at.error : ENOENT);
  // Refusing directories means the erase below takes one name and nothing under it. It also turns
  // away the root, whose null parent the next line would dereference.
  if (S_ISDIR(at.node->mode)) return status_failed("remove", EISDIR);
  if (at.parent->read_only) return status_failed("remove", EACCES);
  tree_.erase(at.path);
  // A descriptor still open keeps the file, one name fewer.
  at.node->ctime = tree_.tick();
  return status_ok();
}

Status FakeFileSystem::make_directory(const char* path, mode_t mode) {
  if (const Status s = begin(FsCall::kMakeDirectory); !s.ok()) return s;
  std::lock_guard lock(mu_);
  const FakeLookup at = tree_.find(path, false);
  if (const Status s = create_check(at, "directory"); !s.ok()) return s;
  if (at.node != nullptr) return status_failed("directory", EEXIST);
  // With mode 0775 and umask 0277 the directory gets 0500. create stamps the new node itself, so
  // no tick is needed here.
  tree_.create(at.path, S_IFDIR | (mode & 07777 & ~umask_), identity_.uid, identity_.gid);
  return status_ok();
}

Status FakeFileSystem::sync_directory_of(const char* path) {
  if (const Status s = begin(FsCall::kSyncDirectoryOf); !s.ok()) return s;
  std::lock_guard lock(mu_);
  std::string copy = path;  // dirname writes into its argument
  // dirname gives "/d" for "/d/a" and "." for "a", which find takes as the root. Nothing is
  // written out; the call only checks that the directory is there.
  const FakeLookup at = tree_.find(::dirname(copy.data()), true);
  if (at.node == nullptr) return status_failed("sync", at.error != 0 ? at.error : ENOENT);
  if (!S_ISDIR(at.node->mode)) return status_failed("sync", ENOTDIR);
  return status_ok();
}

Identity FakeFileSystem::identity() {
  begin(FsCall::kIdentity);
  std::lock_guard lock(mu_);
  return identity_;
}

bool FakeFileSystem::keeps_owners(const char*) {
  begin(FsCall::kKeepsOwners);
  std::lock_guard lock(mu_);
  return keeps_owners_;
}

Status FakeFileSystem::list_directory(const char* dir,
                                      const std::function<void(const char*)>& visit) {
  if (const Status s = begin(FsCall::kListDirectory); !s.ok()) return s;
  // The names are copied under the lock, so visit sees the directory as it was at that moment,
  // even if it removes or adds entries.
  std::vector<std::string> names;
  {
    std::lock_guard lock(mu_);
    const FakeLookup at = tree_.find(dir, true);
    if (at.node == nullptr) return status_failed("directory", at.error != 0 ? at.error : ENOENT);
    if (!S_ISDIR(at.node->mode)) return status_failed("directory", ENOTDIR);
    // The root already ends in a slash; adding one would give "//", which no path starts with.
    const std::string prefix = at.path == "/" ? "/" : at.path + "/";
    for (const std::string& path : tree_.names()) {
      // Keeps direct entries only: for "/d/", the path "/d/a" gives "a", while "/d/sub/x" has a
      // further slash and is passed over.
      if (path.size() > prefix.size() && path.starts_with(prefix) &&
          path.find('/', prefix.size()) == std::string::npos) {
        names.push_back(path.substr(prefix.size()));
      }
    }
  }
  for (const std::string& name : names) visit(name.c_str());  // unlocked: visit may call back
  return status_ok();
}

// Reads the clock without moving it on, so asking the time does not shift the stamp of the next
// change.
timespec FakeFileSystem::now() {
  std::lock_guard lock(mu_);
  return tree_.clock();
}
