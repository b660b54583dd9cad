#include "sync/conflict_copy.h"

#include <linux/limits.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "os/files.h"
#include "os/replace_file.h"

namespace {
constexpr size_t kBlock = 65536;

// A hard link the file system does not make: copy instead.
bool no_links(int error) {
  return error == EPERM || error == ENOTSUP || error == EOPNOTSUPP || error == EMLINK ||
         error == ENOSYS || error == EXDEV;
}
}  // namespace

bool conflict_copy_name(const char* path, time_t mtime, int n, char* out) {
  struct tm local = {};
  if (localtime_r(&mtime, &local) == nullptr) return false;
  char suffix[64];
  const size_t stamp = std::strftime(suffix, sizeof suffix, ".conflict-%Y%m%d-%H%M%S", &local);
  if (stamp == 0) return false;
  if (n > 0) std::snprintf(suffix + stamp, sizeof suffix - stamp, "-%d", n);
  const size_t len = strnlen(path, PATH_MAX);
  const char* slash = static_cast<const char*>(::memrchr(path, '/', len));
  const size_t base = slash == nullptr ? len : len - (slash - path) - 1;
  const size_t more = std::strlen(suffix);
  if (base + more > NAME_MAX || len + more >= PATH_MAX) return false;
  std::memcpy(out, path, len);
  std::memcpy(out + len, suffix, more + 1);
  return true;
}

bool is_conflict_copy_name(std::string_view name) {
  const size_t mark = name.rfind(kConflictMark);
  if (mark == std::string_view::npos || mark == 0) return false;
  std::string_view rest = name.substr(mark + kConflictMark.size());
  auto digits = [&rest](size_t n) {
    if (rest.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
      if (rest[i] < '0' || rest[i] > '9') return false;
    }
    rest.remove_prefix(n);
    return true;
  };
  auto dash = [&rest] {
    if (rest.empty() || rest.front() != '-') return false;
    rest.remove_prefix(1);
    return true;
  };
  if (!digits(8) || !dash() || !digits(6)) return false;
  if (rest.empty()) return true;
  if (!dash() || rest.empty()) return false;
  while (!rest.empty() && digits(1)) {
  }
  return rest.empty();
}

bool ConflictKeeper::plan(const char* loser, const FileInfo& seen, char side, char* name,
                          Reason& why) {
  for (int n = 0; n < kConflictNames; ++n) {
    if (!conflict_copy_name(loser, seen.mtime.tv_sec, n, name)) {
      why = reason_of(Why::kConflictNameTooLong, side);
      break;
    }
    FileInfo there;
    const Status status = fs_.stat(name, there, false);  // a dangling link takes a name too
    if (!status.ok() && status.error == ENOENT) return true;
    if (!status.ok()) {
      why = reason_of(Why::kCannotKeepConflictCopy, side, status.error);
      break;
    }
    if (n + 1 == kConflictNames) why = reason_of(Why::kCannotKeepConflictCopy, side, EEXIST);
  }
  name[0] = '\0';
  return false;
}

bool ConflictKeeper::keep(const char* loser, FileInfo& seen, char side, char* name, Reason& why) {
  bool links = true;
  for (int n = 0; n < kConflictNames; ++n) {
    if (!conflict_copy_name(loser, seen.mtime.tv_sec, n, name)) {
      why = reason_of(Why::kConflictNameTooLong, side);
      break;
    }
    Made made = links ? link_loser(loser, seen, side, name, why) : Made::kNoLinks;
    if (made == Made::kNoLinks) {
      links = false;
      made = copy_loser(loser, seen, side, name, why);
    }
    if (made == Made::kKept) return true;
    if (made == Made::kKeptChanged) return false;
    if (made == Made::kFailed) break;
    if (n + 1 == kConflictNames) why = reason_of(Why::kCannotKeepConflictCopy, side, EEXIST);
  }
  name[0] = '\0';
  return false;
}

// A second name for the loser's inode: its content, times and mode at no
// cost. Made durable (the file's data and the new name) before the copy
// can replace the loser's own name.
ConflictKeeper::Made ConflictKeeper::link_loser(const char* loser, FileInfo& seen, char side,
                                                const char* name, Reason& why) {
  const Status linked = fs_.link(loser, name);
  if (!linked.ok() && linked.error == EEXIST) return Made::kTaken;
  if (!linked.ok() && no_links(linked.error)) return Made::kNoLinks;
  if (!linked.ok()) {
    why = reason_of(Why::kCannotKeepConflictCopy, side, linked.error);
    return Made::kFailed;
  }
  int fd = -1;
  FileInfo now;
  Status status = fs_.open_read(name, fd, now);
  FileHandle file(&fs_, fd);
  if (status.ok() && file.is_open()) status = fs_.sync(fd, false);
  if (status.ok()) status = fs_.sync_directory_of(name);
  if (!status.ok()) {
    fs_.remove(name);  // a name just made for the loser's own inode: nothing is lost
    why = reason_of(Why::kCannotKeepConflictCopy, side, status.error);
    return Made::kFailed;
  }
  // The conflict copy holds what the loser held; a loser edited since its
  // inspection is not copied over.
  if (!same_version(seen, now, false)) {
    why = reason_of(Why::kChangedDuringRun, side);
    return Made::kKeptChanged;
  }
  seen.ctime = now.ctime;
  return Made::kKept;
}

// Where the file system has no hard links (FAT, some shares): the loser's
// bytes into a temporary file beside the name, given its mode and time,
// made durable, then renamed onto the name only while the name is free.
ConflictKeeper::Made ConflictKeeper::copy_loser(const char* loser, const FileInfo& seen, char side,
                                                const char* name, Reason& why) {
  int fd = -1;
  FileInfo now;
  const Status opened = fs_.open_read(loser, fd, now);
  FileHandle source(&fs_, fd);
  if (!opened.ok() || !source.is_open() || !same_version(seen, now, true)) {
    why = opened.ok() ? reason_of(Why::kChangedDuringRun, side)
                      : reason_of(Why::kCannotRead, side, opened.error);
    return Made::kFailed;
  }
  Replacement r;
  Status status = replacement_begin(fs_, r, name);
  if (status.ok() && !copy_data(source.get(), r.fd.get(), now.size, side, why)) {
    return Made::kFailed;
  }
  // None is checked, as for a new copy: only root may give the copy the
  // loser's owner, a file system without permission bits refuses the mode,
  // and one that stamps a rename (fusefat) is given the time again by path
  // after it. The set-id bits are not given.
  if (status.ok()) fs_.set_owner(r.fd.get(), seen.uid, seen.gid);
  if (status.ok()) fs_.set_mode(r.fd.get(), seen.mode & 0777);
  if (status.ok()) fs_.set_times(r.fd.get(), seen.mtime);
  r.restamp = seen.mtime;
  if (status.ok()) status = replacement_make_durable(r, true);
  const FileInfo absent;
  if (status.ok()) status = replacement_commit(r, &absent);
  if (!status.ok() && std::strcmp(status.what, "target appeared") == 0) return Made::kTaken;
  if (status.ok()) status = fs_.sync_directory_of(name);
  if (!status.ok()) {
    why = reason_of(Why::kCannotKeepConflictCopy, side,
                    status.error == kNoSystemError ? EIO : status.error);
    return Made::kFailed;
  }
  return Made::kKept;
}

// All size bytes of from onto to; a loser that grows or shrinks meanwhile
// fails as changed during the run.
bool ConflictKeeper::copy_data(int from, int to, int64_t size, char side, Reason& why) {
  if (block_ == nullptr) block_ = std::make_unique<char[]>(kBlock);
  int64_t total = 0;
  for (;;) {
    size_t got = 0;
    const Status read = fs_.read(from, {block_.get(), kBlock}, got);
    if (!read.ok() && read.error == EINTR) continue;
    if (!read.ok()) {
      why = reason_of(Why::kCannotRead, side, read.error);
      return false;
    }
    if (got == 0) break;
    const Status wrote = fs_.write(to, {block_.get(), got});
    if (!wrote.ok()) {
      why = reason_of(Why::kCannotKeepConflictCopy, side, wrote.error);
      return false;
    }
    total += static_cast<int64_t>(got);
  }
  if (total == size) return true;
  why = reason_of(Why::kChangedDuringRun, side);
  return false;
}
