#include "sync/run_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace {
bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether path names work_name in the working directory, by its last name
// and its directory, whether or not the work file exists yet.
bool names_work_file(const char* path, const char* work_name) {
  const char* slash = std::strrchr(path, '/');
  const char* last = slash == nullptr ? path : slash + 1;
  if (std::strcmp(last, work_name) != 0) return false;
  const std::string dir = slash == nullptr ? "." : std::string(path, slash - path + 1);
  struct stat in = {}, here = {};
  return ::stat(dir.c_str(), &in) == 0 && ::stat(".", &here) == 0 && same_file(in, here);
}
}  // namespace

bool RunLog::open(const char* path, const char* control_path, const char* work_name,
                  LogRefusal* why, int* error) {
  *why = LogRefusal::kNone;
  *error = 0;
  if (names_work_file(path, work_name)) {
    *why = LogRefusal::kWorkFile;
    return false;
  }
  Fd fd(::open(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
  struct stat st = {}, other = {};
  if (!fd.is_open() || ::fstat(fd.get(), &st) != 0) {
    *error = errno;
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *why = LogRefusal::kNotRegular;
  } else if (::stat(control_path, &other) == 0 && same_file(st, other)) {
    *why = LogRefusal::kControlFile;
  } else if (::stat(work_name, &other) == 0 && same_file(st, other)) {
    *why = LogRefusal::kWorkFile;
  }
  if (*why != LogRefusal::kNone) return false;
  fd_ = std::move(fd);
  return true;
}

void RunLog::write(std::string_view text) {
  if (!fd_.is_open()) return;
  // The head is made again only when the second changes: a run's events
  // mostly come many a second.
  const time_t now = ::time(nullptr);
  if (now != head_time_) {
    struct tm local = {};
    char stamp[64] = "0000/00/00 00:00:00";
    if (::localtime_r(&now, &local) != nullptr) {
      std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
    }
    std::snprintf(head_, sizeof head_, "%s [%ld] ", stamp, static_cast<long>(::getpid()));
    head_time_ = now;
  }
  line_.assign(head_);
  line_ += text;
  line_ += '\n';
  const Status wrote = write_all(fd_.get(), line_);
  if (!wrote.ok() && failure_.ok()) failure_ = wrote;
}

const char* log_refusal_text(LogRefusal why, int error) {
  switch (why) {
    case LogRefusal::kNotRegular:
      return "not a regular file";
    case LogRefusal::kControlFile:
      return "it is the control file";
    case LogRefusal::kWorkFile:
      return "it is the work file";
    case LogRefusal::kNone:
      break;
  }
  // O_NOFOLLOW refuses a link; O_NONBLOCK a FIFO no one reads, which would hang.
  if (error == ELOOP) return "a symbolic link, not followed";
  if (error == ENXIO) return "not a regular file";
  return std::strerror(error);
}
