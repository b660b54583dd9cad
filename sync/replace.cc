#include "sync/replace.h"

#include <fcntl.h>
#include <libgen.h>
#include <linux/limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/files.h"

namespace {

void say(char* why, size_t why_size, const char* what, int err) {
  std::snprintf(why, why_size, "%s: %s", what, std::strerror(err));
}

// The directory part of path, into dir (PATH_MAX bytes).
void directory_of(const char* path, char* dir) {
  char copy[PATH_MAX];
  std::snprintf(copy, sizeof copy, "%s", path);
  std::snprintf(dir, PATH_MAX, "%s", dirname(copy));
}

void sync_directory(const char* dir) {
  Fd fd(::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.is_open()) ::fsync(fd.get());
}

// Copies work_name into a new file beside target, then renames it over target.
bool replace_across(const char* work_name, const char* target, const struct stat& old, char* why,
                    size_t why_size) {
  char dir[PATH_MAX];
  directory_of(target, dir);
  char temp[PATH_MAX];
  char base_copy[PATH_MAX];
  std::snprintf(base_copy, sizeof base_copy, "%s", target);
  if (std::snprintf(temp, sizeof temp, "%s/.%.200s.twinfold-XXXXXX", dir, basename(base_copy)) >=
      static_cast<int>(sizeof temp)) {
    say(why, why_size, "temporary file", ENAMETOOLONG);
    return false;
  }
  Fd in(::open(work_name, O_RDONLY | O_CLOEXEC));
  if (!in.is_open()) {
    say(why, why_size, work_name, errno);
    return false;
  }
  Fd out(::mkostemp(temp, O_CLOEXEC));
  if (!out.is_open()) {
    say(why, why_size, "temporary file", errno);
    return false;
  }
  static char block[65536];
  bool ok = true;
  int err = 0;
  for (;;) {
    ssize_t n = ::read(in.get(), block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) ok = false, err = errno;
      break;
    }
    if (!write_all(out.get(), {block, static_cast<size_t>(n)})) {
      ok = false, err = errno;
      break;
    }
  }
  // The owner is kept where allowed (as root), before fchmod, whose set-id bits chown clears.
  if (ok) ::fchown(out.get(), old.st_uid, old.st_gid);
  if (ok && ::fchmod(out.get(), old.st_mode & 07777) != 0) ok = false, err = errno;
  if (ok && ::fsync(out.get()) != 0) ok = false, err = errno;
  if (!out.close() && ok) ok = false, err = errno;
  if (ok && ::rename(temp, target) != 0) ok = false, err = errno;
  if (!ok) {
    ::unlink(temp);
    say(why, why_size, "copy beside the control file", err);
    return false;
  }
  sync_directory(dir);
  ::unlink(work_name);
  return true;
}

}  // namespace

bool replace_control_file(const char* control_path, const struct stat& read, const char* work_name,
                          int work_fd, char* why, size_t why_size) {
  struct stat st;
  if (::stat(control_path, &st) != 0) {
    say(why, why_size, "control file", errno);
    return false;
  }
  // Someone else's edit made during the run is not overwritten.
  if (st.st_dev != read.st_dev || st.st_ino != read.st_ino || st.st_size != read.st_size ||
      st.st_mtim.tv_sec != read.st_mtim.tv_sec || st.st_mtim.tv_nsec != read.st_mtim.tv_nsec) {
    std::snprintf(why, why_size, "the control file changed during the run");
    return false;
  }
  struct stat wrote, named;
  if (::fstat(work_fd, &wrote) != 0 || ::lstat(work_name, &named) != 0 ||
      wrote.st_dev != named.st_dev || wrote.st_ino != named.st_ino) {
    std::snprintf(why, why_size, "%s was replaced during the run", work_name);
    return false;
  }
  // As on the original platform, a control file that may not be written is not replaced.
  if (::faccessat(AT_FDCWD, control_path, W_OK, AT_EACCESS) != 0) {
    say(why, why_size, "control file", errno);
    return false;
  }
  char target[PATH_MAX];
  if (::realpath(control_path, target) == nullptr) {
    say(why, why_size, "control file", errno);
    return false;
  }
  // The owner is kept where allowed (as root), before fchmod, whose set-id bits chown clears.
  ::fchown(work_fd, st.st_uid, st.st_gid);
  ::fchmod(work_fd, st.st_mode & 07777);
  if (::rename(work_name, target) == 0) {
    char dir[PATH_MAX];
    directory_of(target, dir);
    sync_directory(dir);
    return true;
  }
  if (errno != EXDEV) {
    say(why, why_size, "control file", errno);
    return false;
  }
  return replace_across(work_name, target, st, why, why_size);
}
