// File descriptors that close themselves, and whole writes to one.
#ifndef TWINFOLD_OS_FD_H_
#define TWINFOLD_OS_FD_H_

#include <string_view>

#include "os/status.h"

// Owns one file descriptor; closes it when it goes out of scope, so that no
// path out of a routine leaves a file open.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;

  int get() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  int release();
  // Closes the descriptor (closing none does nothing); false when close(2) failed.
  bool close();

 private:
  int fd_ = -1;
};

// Writes all of text to fd, retrying short and interrupted writes.
Status write_all(int fd, std::string_view text);

#endif  // TWINFOLD_OS_FD_H_
