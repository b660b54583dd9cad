/*
 * Collects appended bytes in one block-sized buffer, writes them to a nameless file, then reads
 * them back through the same buffer. The order is open, append, rewind, read; rewind writes out
 * the last partial block before seeking to the start. The first failure is kept and stops further
 * appends and reads until open clears it.
 */
#include "os/spill_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

Fd unlinked_file(const char* dir) {
  const int fd = ::open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return Fd(fd);
  std::string path = std::string(dir) + "/.twinfold-unlinked-XXXXXX";
  // mkostemp writes the chosen name into path, so the unlink below removes the right file.
  Fd made(::mkostemp(path.data(), O_CLOEXEC));
  if (made.is_open()) ::unlink(path.c_str());
  return made;
}

const char* spill_directory() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

Status SpillFile::open(const char* dir) {
  fd_.close();
  len_ = pos_ = 0;
  reading_ = false;
  failure_ = status_ok();
  if (buf_ == nullptr) buf_ = std::make_unique<char[]>(kBlock);
  fd_ = unlinked_file(dir);
  if (!fd_.is_open()) failure_ = status_failed("spill file", errno);
  return failure_;
}

Status SpillFile::drain() {
  if (len_ > 0 && failure_.ok()) failure_ = write_all(fd_.get(), {buf_.get(), len_});
  len_ = 0;
  return failure_;
}

Status SpillFile::append(std::string_view bytes) {
  if (!failure_.ok()) return failure_;
  if (!fd_.is_open()) return failure_ = status_failed("spill file", EBADF);
  while (!bytes.empty()) {
    // A full block is written only when more bytes come: 65537 bytes appended at once write 65536
    // and leave 1 buffered.
    if (len_ == kBlock && !drain().ok()) return failure_;
    const size_t n = std::min(bytes.size(), kBlock - len_);
    std::memcpy(buf_.get() + len_, bytes.data(), n);
    len_ += n;
    bytes.remove_prefix(n);
  }
  return failure_;
}

Status SpillFile::rewind() {
  // When already reading, the buffer holds bytes read ahead; draining them would write them into
  // the file again.
  if (!reading_ && !drain().ok()) return failure_;
  if (::lseek(fd_.get(), 0, SEEK_SET) != 0) return failure_ = status_failed("spill file", errno);
  reading_ = true;
  len_ = pos_ = 0;
  return failure_;
}

size_t SpillFile::read_some(std::span<char> out) {
  while (pos_ == len_ && failure_.ok()) {
    const ssize_t n = ::read(fd_.get(), buf_.get(), kBlock);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failure_ = status_failed("spill file", errno);
    if (n <= 0) return 0;
    len_ = static_cast<size_t>(n);
    pos_ = 0;
  }
  const size_t k = std::min(out.size(), len_ - pos_);
  std::memcpy(out.data(), buf_.get() + pos_, k);
  pos_ += k;
  return k;
}

bool SpillFile::read(std::span<char> out) {
  size_t done = 0;
  while (done < out.size()) {
    const size_t n = read_some(out.subspan(done));
    // On a short end, out may already be partly filled.
    if (n == 0) return false;
    done += n;
  }
  return true;
}
