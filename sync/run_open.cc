#include "sync/run_open.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "os/files.h"
#include "screen/screen.h"
#include "sync/control_record.h"
#include "sync/screens.h"

namespace {

// Whether fd writes to the file st describes.
bool writes_to(int fd, const struct stat& st) {
  struct stat out;
  return ::fstat(fd, &out) == 0 && same_file(out, st);
}

// "control: No such file or directory" on the standard error stream, then
// "can not open PATH " on the standard output stream. A stream that writes
// to refused, the file the run will not use, shows its line on the screen instead.
void report_open_failure(const char* word, const char* err_text, const char* what,
                         const struct stat* refused = nullptr) {
  char line[kRecordSize + 64];
  if (refused != nullptr && writes_to(2, *refused)) {
    std::snprintf(line, sizeof line, "%s: %s\r\n", word, err_text);
    screen_print(line);
  } else {
    std::snprintf(line, sizeof line, "%s: %s\n", word, err_text);
    console_write(2, line);
  }
  if (refused != nullptr && writes_to(1, *refused)) {
    screen_print("can not open ");
    screen_print_outside(what);
    screen_print(" \r\n");
  } else {
    console_write_line(1, "can not open ", what, " \n");
  }
}

// Why the run may not use the file st describes: a standard stream writes to
// it, and its reports would end up in the new control file. Null when none does.
const char* written_by_a_stream(const struct stat& st) {
  if (writes_to(1, st)) return "standard output writes to it";
  if (writes_to(2, st)) return "standard error writes to it";
  return nullptr;
}

// The control file must be a regular file: a directory would be "read" with
// an error after the work file was emptied, a FIFO would block the open.
const char* not_a_control_file(const char* control_path) {
  struct stat st;
  if (::stat(control_path, &st) != 0 || S_ISREG(st.st_mode)) return nullptr;
  return S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "Not a regular file";
}

// Whether path names the file open at fd.
bool is_open_file(int fd, const char* path) {
  struct stat a, b;
  return ::fstat(fd, &a) == 0 && ::stat(path, &b) == 0 && same_file(a, b);
}

// Locks the control file for the whole run, so that a second run over it,
// from any directory, or a script holding it with flock(1), is kept out. A
// run that replaced it before letting go left the lock on a file that no
// longer has the name: the name's new file is then opened and locked instead.
// Null when locked, else why not.
const char* lock_control(TextReader& control, const char* path, struct stat* read_stat) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const Status locked = text_lock(control);
    if (!locked.ok()) {
      return locked.error == EWOULDBLOCK ? "another run holds the control file"
                                         : std::strerror(locked.error);
    }
    struct stat named;
    if (::stat(path, &named) == 0 && same_file(named, *read_stat)) return nullptr;
    const char* refusal = not_a_control_file(path);
    if (refusal != nullptr) return refusal;
    const Status opened = text_open_read(control, path);
    if (!opened.ok()) return std::strerror(opened.error);
    if (::fstat(control.fd.get(), read_stat) != 0) return std::strerror(errno);
  }
  return "another run holds the control file";
}

// Why the work file could not be made, from text_open_work's error.
const char* why_not_the_work_file(int err) {
  switch (err) {
    case EWOULDBLOCK:
      return "in use by another run";
    case EPERM:
      return "it belongs to another user";
    case ELOOP:
      return "it is a symbolic link";
    case EMLINK:
      return "it has other hard links";
    case EINVAL:
      return "Not a regular file";
    default:
      return std::strerror(err);
  }
}

}  // namespace

bool open_run_files(const char* control_path, TextReader& control, TextWriter& work,
                    struct stat* read_stat, bool dry_run) {
  const char* refusal = not_a_control_file(control_path);
  Status opened;
  if (refusal == nullptr) opened = text_open_read(control, control_path);
  if (refusal == nullptr && !opened.ok()) refusal = std::strerror(opened.error);
  if (refusal == nullptr && ::fstat(control.fd.get(), read_stat) != 0)
    refusal = std::strerror(errno);
  if (refusal != nullptr) {
    report_open_failure("control", refusal, control_path);
    return false;
  }
  refusal = written_by_a_stream(*read_stat);
  if (refusal != nullptr) {
    report_open_failure("control", refusal, control_path, read_stat);
    return false;
  }
  refusal = lock_control(control, control_path, read_stat);
  if (refusal != nullptr) {
    report_open_failure("control", refusal, control_path);
    return false;
  }
  if (dry_run) {  // no work file is made, and the one there is not touched
    text_open_discard(work);
    return true;
  }
  // Emptying the work file would empty the control file it is reading.
  if (is_open_file(control.fd.get(), kWorkName)) {
    report_open_failure("work", "it is the control file itself", "work file");
    return false;
  }
  struct stat work_stat;
  refusal = ::stat(kWorkName, &work_stat) == 0 ? written_by_a_stream(work_stat) : nullptr;
  if (refusal != nullptr) {
    report_open_failure("work", refusal, "work file", &work_stat);
    return false;
  }
  std::string aside;
  opened = text_open_work(work, kWorkName, &aside);
  if (!opened.ok()) {
    report_open_failure("work", why_not_the_work_file(opened.error), "work file");
    return false;
  }
  // It may hold the only copy of an earlier run's new lines.
  if (!aside.empty()) {
    console_write(2, std::string("twinfold: ") + kWorkName +
                         ", left by an earlier run, renamed to " + aside + "\n");
  }
  return true;
}
