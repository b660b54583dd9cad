// A file descriptor owned by the test code that opened it: closed when the
// owner goes, so that no early return leaks it.
#ifndef TWINFOLD_TESTS_SUPPORT_OWNED_FD_H_
#define TWINFOLD_TESTS_SUPPORT_OWNED_FD_H_

#include <unistd.h>

#include <utility>

namespace test_support {

class OwnedFd {
 public:
  OwnedFd() = default;
  // Takes fd (-1: none).
  explicit OwnedFd(int fd) : fd_(fd) {}
  ~OwnedFd() { reset(); }
  OwnedFd(OwnedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;

  // The descriptor, -1 when none is held.
  int get() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  // Closes the descriptor held, if any; close's result (0 when none).
  int reset() { return fd_ >= 0 ? ::close(std::exchange(fd_, -1)) : 0; }

 private:
  int fd_ = -1;
};

}  // namespace test_support

#endif  // TWINFOLD_TESTS_SUPPORT_OWNED_FD_H_
