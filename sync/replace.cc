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
  const std::unique_ptr<XattrArea> area = std::make_unique_for_overwrite<XattrArea>();
  if (status.ok()) status = replacement_keep_metadata(copy, file_info_of(old), *area);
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

// Gives the work file the control file's owner, group, permission bits and
// extended attributes (ACLs among them), as a copy's target keeps them, and
// makes them durable; false when any cannot be kept: the control file would
// change hands or lose rights given to others.
bool keep_metadata(FileSystem& fs, const char* work_name, int work_fd, const char* target,
                   const struct stat& old, char* why, size_t why_size) {
  int fd = -1;
  FileInfo named;
  Status status = fs.open_read(work_name, fd, named);
  Replacement work;  // no temporary file: only the work file's descriptor
  work.fs = &fs;
  work.fd = FileHandle(&fs, fd);
  struct stat wrote;
  if (status.ok() &&
      (::fstat(work_fd, &wrote) != 0 || wrote.st_dev != named.dev || wrote.st_ino != named.ino))
    status = status_failed("open", ESTALE);
  std::snprintf(work.target, sizeof work.target, "%s", target);
  const std::unique_ptr<XattrArea> area = std::make_unique_for_overwrite<XattrArea>();
  if (status.ok()) status = replacement_keep_metadata(work, file_info_of(old), *area);
  if (status.ok()) status = fs.sync(work.fd.get(), true);
  if (!status.ok()) {
    describe_failure(why, why_size, "cannot keep its owner, group, mode and attributes",
                     status.error);
    return false;
  }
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
  if (!keep_metadata(fs, work_name, work_fd, target, st, why, why_size)) return false;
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
