/*
 * Keeps one owner per descriptor, with -1 marking an owner that has none, and writes a whole text
 * by cutting from its front what each write took.
 */
#include "os/fd.h"

#include <unistd.h>

#include <cerrno>

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    close();
    // release() leaves other at -1, so its destructor closes nothing.
    fd_ = other.release();
  }
  return *this;
}

int Fd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

bool Fd::close() {
  if (fd_ < 0) return true;
  // Linux releases the descriptor even when close fails, so it is never retried.
  int rc = ::close(fd_);
  fd_ = -1;
  return rc == 0;
}

Status write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return status_failed("write", errno);
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return status_ok();
}
