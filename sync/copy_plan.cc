// The plan stage of a copy, which a dry run shares with a real one.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "os/fd.h"
#include "os/files.h"
#include "sync/copy.h"

namespace {
// The directory that holds path, into dir (PATH_MAX bytes).
void directory_of(const char* path, char* dir) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) {
    std::strcpy(dir, ".");
    return;
  }
  const size_t len = slash == path ? 1 : static_cast<size_t>(slash - path);
  std::memcpy(dir, path, len);
  dir[len] = '\0';
}

// The directory levels above path (1: the one that holds it), into out.
void ancestor(const char* path, int levels, char* out) {
  std::strcpy(out, path);
  for (int i = 0; i < levels; ++i) {
    char up[PATH_MAX];
    directory_of(out, up);
    std::strcpy(out, up);
  }
}

std::string_view last_name(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash == nullptr ? path : slash + 1;
}

// The file a copy replaces, into target (PATH_MAX bytes): path itself or,
// for a symbolic link, the file it names, so that the link stays a link;
// unfollowed is path's own status. False for a dangling link.
bool resolve_target(FileSystem& fs, const char* path, const FileInfo& unfollowed, char* target) {
  const size_t len = strnlen(path, PATH_MAX);
  if (len == 0 || len == PATH_MAX) return false;
  if (S_ISLNK(unfollowed.mode)) return fs.real_path(path, target).ok();
  std::memcpy(target, path, len + 1);
  return true;
}
}  // namespace

Copier::Copier(FileSystem& fs, const RunFiles& run_files, const RunOptions& options)
    : fs_(fs),
      run_files_(run_files),
      io_area_(std::make_unique<char[]>(kCopyBlock)),
      xattrs_(std::make_unique_for_overwrite<XattrArea>()),
      dry_run_(options.dry_run),
      started_(fs.now()) {}

// The source as inspection saw it, open for reading.
bool Copier::open_source(const CopySides& sides, CopyPlan& plan, Reason& why) {
  int fd = -1;
  FileInfo now;
  const Status opened = fs_.open_read(sides.source, fd, now);
  plan.source = FileHandle(&fs_, fd);
  if (!opened.ok()) {
    why = reason_of(Why::kCannotRead, sides.from, opened.error);
    return false;
  }
  if (!plan.source.is_open() || !same_version(*sides.source_seen, now, false)) {
    why = reason_of(Why::kChangedDuringRun, sides.from);
    return false;
  }
  if (run_files_.is_run_file(now.dev, now.ino)) {
    why = reason_of(Why::kNamesRunFile, sides.from);
    return false;
  }
  return true;
}

// The target must still be what inspection saw: not there, or the same
// version of a regular file that the runner may write and that is not the
// run's own control or work file. Writable is asked without opening it: a
// running program refuses an open for writing, yet the rename replaces it.
bool Copier::target_as_seen(const CopySides& sides, const char* target, const FileInfo& now,
                            const Status& queried, Reason& why) {
  const FileInfo& seen = *sides.target_seen;
  const char to = sides.to;
  if (!queried.ok()) {
    if (queried.error == ENOENT && !seen.present) return true;
    why = queried.error == ENOENT ? reason_of(Why::kRemovedDuringRun, to)
                                  : reason_of(Why::kCannotWrite, to, queried.error);
    return false;
  }
  if (S_ISDIR(now.mode)) {
    why = reason_of(Why::kIsDirectory, to);
  } else if (!now.present) {
    why = reason_of(Why::kNotRegularFile, to);
  } else if (!seen.present) {
    why = reason_of(Why::kAppearedDuringRun, to);
  } else if (run_files_.is_run_file(now.dev, now.ino)) {
    why = reason_of(Why::kNamesRunFile, to);
  } else if (!same_version(seen, now, true)) {
    why = reason_of(Why::kChangedDuringRun, to);
  } else {
    const Status writable = fs_.check_writable(target);
    if (writable.ok()) return true;
    why = reason_of(Why::kCannotWrite, to, writable.error);
  }
  return false;
}

// The target's directory must take the temporary file: a target that may be
// written is still refused where the copy cannot be made beside it. A
// directory that is missing is made by the write, as cp --parents would.
bool Copier::directory_takes_files(const CopySides& sides, CopyPlan& plan, Reason& why) {
  char dir[PATH_MAX];
  directory_of(plan.target, dir);
  const Status writable = fs_.check_directory_writable(dir);
  if (writable.ok()) return true;
  if (writable.error == ENOENT) return missing_directories(sides, dir, plan, why);
  if (writable.error == ENOTDIR) {
    why = reason_of(Why::kNoDirectory, sides.to);
  } else {
    why = reason_of(Why::kCannotMakeFileBeside, sides.to, writable.error);
  }
  return false;
}

// Counts the levels from dir up to the nearest directory that is there,
// which must take the new ones. A file (or anything but a directory) where
// a directory would be made is never replaced: the pair is reported.
bool Copier::missing_directories(const CopySides& sides, const char* dir, CopyPlan& plan,
                                 Reason& why) {
  char at[PATH_MAX];
  std::strcpy(at, dir);
  int levels = 1;
  for (;;) {
    char up[PATH_MAX];
    directory_of(at, up);
    FileInfo info;
    const Status found = fs_.stat(up, info);
    if (found.ok() && !S_ISDIR(info.mode)) break;
    if (found.ok()) {
      const Status writable = fs_.check_directory_writable(up);
      if (writable.ok()) {
        plan.missing_directories = levels;
        if (dry_run_) tell_missing(plan);
        return true;
      }
      why = reason_of(Why::kCannotMakeFileBeside, sides.to, writable.error);
      return false;
    }
    if ((found.error != ENOENT && found.error != ENOTDIR) || std::strcmp(up, at) == 0) break;
    std::strcpy(at, up);
    ++levels;
  }
  why = reason_of(Why::kNoDirectory, sides.to);
  return false;
}

// "twinfold: made directory PATH" ("would make" in a dry run).
void Copier::tell_directory(const char* path, bool made) const {
  if (reporter_ == nullptr) return;
  reporter_->send(
      {.kind = made ? EventKind::kDirectoryMade : EventKind::kWouldMakeDirectory, .path_a = path});
}

// A dry run names the directories its copy would make, the highest first,
// each once a run: a later pair in the same new folder would find it made.
void Copier::tell_missing(const CopyPlan& plan) {
  for (int level = plan.missing_directories; level >= 1; --level) {
    char dir[PATH_MAX];
    ancestor(plan.target, level, dir);
    if (!would_make_.insert(dir).second) continue;
    tell_directory(dir, false);
    ++directories_made_;
  }
}

// Makes the plan's missing directories, the highest first. Each takes the
// mode of the source's directory at the same level where the names from
// there down match name for name (home/x/y/f and usb/x/y/f: x and y), else
// 0777; less the umask either way, as mkdir -p makes them. One that fails
// ends the copy; those made before it stay, named and counted.
bool Copier::make_directories(const CopySides& sides, const CopyPlan& plan, Reason& why) {
  char t[PATH_MAX];
  char s[PATH_MAX];
  int matching = 0;
  for (int level = 1; level <= plan.missing_directories; ++level) {
    ancestor(plan.target, level, t);
    ancestor(sides.source, level, s);
    const std::string_view name = last_name(s);
    if (name != last_name(t) || name.empty() || name == "." || name == "..") break;
    matching = level;
  }
  for (int level = plan.missing_directories; level >= 1; --level) {
    ancestor(plan.target, level, t);
    mode_t mode = 0777;
    FileInfo info;
    ancestor(sides.source, level, s);
    if (level <= matching && fs_.stat(s, info).ok() && S_ISDIR(info.mode)) mode = info.mode & 0777;
    const Status made = fs_.make_directory(t, mode);
    // One made since the plan (another pair's, another program's) will do.
    if (!made.ok() && made.error == EEXIST && fs_.stat(t, info).ok() && S_ISDIR(info.mode)) {
      continue;
    }
    if (!made.ok()) {
      why = reason_of(Why::kCannotMakeDirectory, sides.to, made.error);
      return false;
    }
    ++directories_made_;
    tell_directory(t, true);
    // Its name on disk before the copy's rename is: else a crash could lose
    // the folder with a copy the control file records as made.
    const Status synced = fs_.sync_directory_of(t);
    if (!synced.ok()) {
      why = reason_of(Why::kCannotMakeDirectory, sides.to, synced.error);
      return false;
    }
  }
  return true;
}

// A replaced file keeps its owner and group, or is left alone: the new file
// is the runner's, in the runner's group or, in a set-group-ID directory,
// the directory's, and only one who may give files away can change that.
// File systems that show every file with one owner (FAT, a share) are left
// to the check after the write. Who the runner is is asked once a run.
bool Copier::owner_can_be_kept(const CopySides& sides, const char* target, Reason& why) {
  const FileInfo& seen = *sides.target_seen;
  if (!seen.present) return true;
  if (!identity_) identity_ = fs_.identity();
  const Identity& id = *identity_;
  // A runner in more groups than were asked might be in the file's: left to the write.
  const bool group_ok = in_group(id, seen.gid) || !id.all_groups;
  if (id.may_chown || (seen.uid == id.uid && group_ok)) {
    return true;
  }
  if (!fs_.keeps_owners(target)) return true;
  char dir[PATH_MAX];
  directory_of(target, dir);
  FileInfo d;
  if (seen.uid == id.uid && fs_.stat(dir, d).ok() && (d.mode & S_ISGID) != 0 && d.gid == seen.gid) {
    return true;
  }
  why = reason_of(Why::kCannotKeepOwner, sides.to);
  return false;
}

// Whether name in dir is a temporary copy a killed run left: of exactly
// pattern's form (its last six characters those mkostemp puts there), a
// regular file of the runner's, not the run's own, changed last before the
// run began (a run under way elsewhere still writes its own).
bool Copier::is_leftover(const char* dir, const char* name, std::string_view pattern) {
  const std::string_view n = name;
  const size_t fixed = pattern.size() - 6;
  if (n.size() != pattern.size() || n.substr(0, fixed) != pattern.substr(0, fixed)) return false;
  for (const char c : n.substr(fixed)) {
    if (!(c >= 'A' && c <= 'Z') && !(c >= 'a' && c <= 'z') && !(c >= '0' && c <= '9')) return false;
  }
  const std::string path = std::string(dir) + "/" + name;
  FileInfo info;
  if (!fs_.stat(path.c_str(), info, false).ok() || !info.present) return false;
  const bool older = info.ctime.tv_sec < started_.tv_sec || (info.ctime.tv_sec == started_.tv_sec &&
                                                             info.ctime.tv_nsec < started_.tv_nsec);
  return info.uid == identity_->uid && older && !run_files_.is_run_file(info.dev, info.ino);
}

// The names in dir that have a temporary copy's form (".NAME.twinfold-" and
// six characters), listed once a run: a run of many copies into one
// directory reads it once, not once a copy.
const std::vector<std::string>& Copier::temporary_names_in(const char* dir) {
  constexpr std::string_view kTag = ".twinfold-";
  const auto [it, fresh] = temporary_names_.try_emplace(dir);
  if (!fresh) return it->second;
  std::vector<std::string>& names = it->second;
  fs_.list_directory(dir, [&names, kTag](const char* name) {
    const std::string_view n = name;
    if (n.size() > kTag.size() + 6 && n[0] == '.' &&
        n.substr(n.size() - 6 - kTag.size(), kTag.size()) == kTag) {
      names.emplace_back(name);
    }
  });
  return names;
}

// Removes the temporary copies a killed run left beside target (the name a
// copy to it would take, with any six characters in place of XXXXXX), and
// says so with --verbose. Asked only for a pair that copies: a run of pairs
// in step lists no directory.
void Copier::remove_leftovers(const char* target) {
  char temp[PATH_MAX];
  if (!replacement_temp_name(target, temp)) return;
  char dir[PATH_MAX];
  directory_of(target, dir);
  const char* slash = std::strrchr(temp, '/');
  const std::string pattern = slash == nullptr ? temp : slash + 1;
  if (!identity_) identity_ = fs_.identity();
  std::vector<std::string> found;
  for (const std::string& name : temporary_names_in(dir)) {
    if (is_leftover(dir, name.c_str(), pattern)) found.push_back(name);
  }
  for (const std::string& name : found) {
    const std::string path = slash == nullptr ? name : std::string(dir) + "/" + name;
    if (!fs_.remove(path.c_str()).ok() || reporter_ == nullptr) continue;
    reporter_->send({.kind = EventKind::kLeftoverRemoved, .path_a = path});
  }
}

// Run as root, a path that is a symbolic link owned by another than the
// owner of what it names is not followed, as the kernel's protected_symlinks
// does not follow one in a sticky directory: a user's link would make root
// copy a file of root's into the user's target, or overwrite one of its own
// with the user's content.
bool Copier::link_trusted(const char* path) {
  if (!identity_) identity_ = fs_.identity();
  if (identity_->uid != 0) return true;
  FileInfo link;
  FileInfo named;
  if (!fs_.stat(path, link, false).ok() || !S_ISLNK(link.mode)) return true;
  return !fs_.stat(path, named).ok() || named.uid == link.uid;  // a dangling one is refused later
}

// The target's own status, asked once: where it is no link (nearly always)
// it is the status of the file the copy replaces, so the link checks, the
// link's resolution and the target's check all take it.
bool Copier::plan_target(const CopySides& sides, CopyPlan& plan, Reason& why) {
  FileInfo now;
  Status queried = fs_.stat(sides.target, now, false);
  const bool link = queried.ok() && S_ISLNK(now.mode);
  if (link && !link_trusted(sides.target)) {
    why = reason_of(Why::kCannotWrite, sides.to, EACCES);
    return false;
  }
  if (!resolve_target(fs_, sides.target, now, plan.target)) {
    why = reason_of(Why::kDanglingLink, sides.to);
    return false;
  }
  if (link) queried = fs_.stat(plan.target, now);
  return target_as_seen(sides, plan.target, now, queried, why);
}

// Whether the source read ahead is the version inspected and no file of the
// run's own; if not, it is dropped. Read ahead, it was no link when read.
bool Copier::snapshot_usable(const CopySides& sides, CopyPlan& plan) const {
  const FileInfo& read = plan.snapshot.info;
  if (plan.snapshot.path.empty()) return false;
  if (plan.snapshot.path == sides.source && same_version(*sides.source_seen, read, false) &&
      !run_files_.is_run_file(read.dev, read.ino)) {
    return true;
  }
  drop_snapshot(plan.snapshot);
  return false;
}

bool Copier::plan(const CopySides& sides, CopyPlan& plan, Reason& why) {
  const bool read_ahead = snapshot_usable(sides, plan);
  if (!read_ahead && !link_trusted(sides.source)) {
    why = reason_of(Why::kCannotRead, sides.from, EACCES);
    return false;
  }
  if (!read_ahead && !open_source(sides, plan, why)) return false;
  if (!plan_target(sides, plan, why)) return false;
  char temp[PATH_MAX];
  if (!replacement_temp_name(plan.target, temp)) {
    why = reason_of(Why::kCannotWrite, sides.to, ENAMETOOLONG);
    return false;
  }
  if (!directory_takes_files(sides, plan, why) || !owner_can_be_kept(sides, plan.target, why)) {
    return false;
  }
  if (!dry_run_) remove_leftovers(plan.target);
  return true;
}
