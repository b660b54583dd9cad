#include "sync/replace.h"

#include <fcntl.h>
#include <linux/limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "os/fd.h"
#include "os/files.h"
#include "os/replace_file.h"

namespace {

// "WHAT: the error's text" into why.
void describe_failure(char* why, size_t why_size, const char* what, int err) {
  std::snprintf(why, why_size, "%s: %s", what, std::strerror(err));
}

// Copies from into to until the end of from.
Status copy_all(int from, int to) {
  constexpr size_t kBlock = 65536;
  const std::unique_ptr<char[]> block = std::make_unique<char[]>(kBlock);
  for (;;) {
    ssize_t n = ::read(from, block.get(), kBlock);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return status_failed("read", errno);
    if (n == 0) return status_ok();
    Status wrote = write_all(to, {block.get(), static_cast<size_t>(n)});
    if (!wrote.ok()) return wrote;
  }
}

// Copies work_name into a new file beside target, then renames it over target.
bool replace_across(FileSystem& fs, const char* work_name, const char* target,
                    const struct stat& old, char* why, size_t why_size) {
  Fd in(::open(work_name, O_RDONLY | O_CLOEXEC));
  if (!in.is_open()) {
    describe_failure(why, why_size, work_name, errno);
    return false;
  }
  Replacement copy;
  Status status = replacement_begin(fs, copy, target);
  if (!status.ok()) {
    describe_failure(why, why_size, "temporary file", status.error);
    return false;
  }
  status = copy_all(in.get(), copy.fd.get());
  if (status.ok()) status = replacement_set_owner_mode(copy, &old, old.st_mode & 07777);
  if (status.ok()) status = replacement_make_durable(copy, true);
  if (status.ok()) status = replacement_commit(copy);
  if (!status.ok()) {
    describe_failure(why, why_size, "copy beside the control file", status.error);
    return false;
  }
  fs.sync_directory_of(target);
  ::unlink(work_name);
  return true;
}

// The file at path is still the one the run read: no edit made during the run is lost.
// The status-change time is compared too: an edit that keeps the size and the time
// (touch -r, cp -p) still changes it.
bool unchanged_since_read(const struct stat& now, const struct stat& read) {
  return same_version(file_info_of(read), file_info_of(now), true);
}

// Whether work_name still names the file open as work_fd.
bool still_named(const char* work_name, int work_fd) {
  struct stat wrote, named;
  return ::fstat(work_fd, &wrote) == 0 && ::lstat(work_name, &named) == 0 &&
         same_file(wrote, named);
}

}  // namespace

bool replace_control_file(FileSystem& fs, const char* control_path, const struct stat& read,
                          const char* work_name, int work_fd, char* why, size_t why_size) {
  struct stat st;
  if (::stat(control_path, &st) != 0) {
    describe_failure(why, why_size, "control file", errno);
    return false;
  }
  if (!unchanged_since_read(st, read)) {
    std::snprintf(why, why_size, "the control file changed during the run");
    return false;
  }
  if (!still_named(work_name, work_fd)) {
    std::snprintf(why, why_size, "%s was replaced during the run", work_name);
    return false;
  }
  // A control file that may not be written is not replaced, though its directory would allow it.
  if (::faccessat(AT_FDCWD, control_path, W_OK, AT_EACCESS) != 0) {
    describe_failure(why, why_size, "control file", errno);
    return false;
  }
  char target[PATH_MAX];
  if (::realpath(control_path, target) == nullptr) {
    describe_failure(why, why_size, "control file", errno);
    return false;
  }
  // The owner is kept where allowed (as root), before fchmod, whose set-id bits chown clears.
  ::fchown(work_fd, st.st_uid, st.st_gid);
  ::fchmod(work_fd, st.st_mode & 07777);
  if (::rename(work_name, target) == 0) {
    fs.sync_directory_of(target);
    return true;
  }
  if (errno != EXDEV) {
    describe_failure(why, why_size, "control file", errno);
    return false;
  }
  return replace_across(fs, work_name, target, st, why, why_size);
}

void remove_work_file(const char* work_name, int work_fd) {
  if (still_named(work_name, work_fd)) ::unlink(work_name);
}
