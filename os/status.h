// How the platform layer reports a failure: the errno value and the step
// that failed. Callers build their own reasons from it.
#ifndef TWINFOLD_OS_STATUS_H_
#define TWINFOLD_OS_STATUS_H_

#include <cerrno>

struct Status {
  int error = 0;          // errno of the failure (or kNoSystemError); 0 on success
  const char* what = "";  // the step that failed ("rename", "sync"); never a path

  bool ok() const { return error == 0; }
};

// The error of a failure no system call reported (a file changed, say): what says it all.
constexpr int kNoSystemError = -1;

inline Status status_ok() {
  return Status{};
}
// A failure of step what with errno value err (taken as EIO when 0, so it never reads as success).
inline Status status_failed(const char* what, int err) {
  return Status{err != 0 ? err : EIO, what};
}

#endif  // TWINFOLD_OS_STATUS_H_
