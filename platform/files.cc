#include "platform/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    close();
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

bool text_open_read(TextReader& r, const char* path, int* err) {
  int fd = ::open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *err = errno;
    return false;
  }
  r.fd = Fd(fd);
  r.pos = r.len = 0;
  r.state = 0;
  r.error = 0;
  return true;
}

// Refills the buffer; false at the end of the file or on a read error.
static bool text_fill(TextReader& r) {
  for (;;) {
    ssize_t n = ::read(r.fd.get(), r.buf, sizeof r.buf);
    if (n > 0) {
      r.pos = 0;
      r.len = static_cast<size_t>(n);
      return true;
    }
    if (n == 0) {
      r.state = kTextEnd;
      return false;
    }
    if (errno == EINTR) continue;
    r.state = kTextError;
    r.error = errno;
    return false;
  }
}

int text_peekc(TextReader& r) {
  for (;;) {
    if (r.state != 0) return r.state;
    if (r.pos == r.len && !text_fill(r)) return r.state;
    unsigned char c = r.buf[r.pos];
    if (c == '\r') {  // dropped wherever it stands: a lone one does not end a line
      ++r.pos;
      continue;
    }
    if (c == 0x1A) {  // Ctrl-Z: the end of the text; what follows is never read
      r.state = kTextEnd;
      return r.state;
    }
    return c;
  }
}

int text_getc(TextReader& r) {
  int c = text_peekc(r);
  if (c >= 0) ++r.pos;
  return c;
}

bool text_open_work(TextWriter& w, const char* path, int* err) {
  // Not O_TRUNC: another run may hold this file; empty it only once locked.
  // O_NOFOLLOW: a link named like the work file must not lead the run to
  // empty the file it names, nor turn the control file into a link.
  int fd = ::open(path, O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) {
    *err = errno;
    return false;
  }
  Fd owner(fd);
  struct stat held, named;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    *err = errno == EINTR ? EWOULDBLOCK : errno;
    return false;
  }
  // The run that held it may have renamed it away meanwhile: the lock is then
  // on a file that no longer has this name.
  if (::fstat(fd, &held) != 0 || ::lstat(path, &named) != 0 || held.st_dev != named.st_dev ||
      held.st_ino != named.st_ino) {
    *err = EWOULDBLOCK;
    return false;
  }
  if (!S_ISREG(held.st_mode)) {
    *err = EINVAL;
    return false;
  }
  // A hard link: emptying it would empty the user's file of another name.
  if (held.st_nlink > 1) {
    *err = EMLINK;
    return false;
  }
  if (::ftruncate(fd, 0) != 0) {
    *err = errno;
    return false;
  }
  int lock_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (lock_fd < 0) {
    *err = errno;
    return false;
  }
  w.lock = Fd(lock_fd);
  w.fd = std::move(owner);
  w.len = 0;
  w.failed = false;
  w.error = 0;
  return true;
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool writev_all(int fd, iovec* parts, int count) {
  while (count > 0) {
    ssize_t n = ::writev(fd, parts, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Step past what was written, finishing a part cut short on the next round.
    while (count > 0 && static_cast<size_t>(n) >= parts->iov_len) {
      n -= static_cast<ssize_t>(parts->iov_len);
      ++parts;
      --count;
    }
    if (count > 0) {
      parts->iov_base = static_cast<char*>(parts->iov_base) + n;
      parts->iov_len -= static_cast<size_t>(n);
    }
  }
  return true;
}

static void text_drain(TextWriter& w) {
  if (w.len == 0) return;
  if (!w.failed && !write_all(w.fd.get(), {reinterpret_cast<char*>(w.buf), w.len})) {
    w.failed = true;
    w.error = errno;
  }
  w.len = 0;
}

void text_write(TextWriter& w, std::string_view text) {
  for (char c : text) {
    if (w.len + 2 > sizeof w.buf) text_drain(w);
    if (c == '\n') w.buf[w.len++] = '\r';
    w.buf[w.len++] = static_cast<unsigned char>(c);
  }
}

bool text_close(TextWriter& w) {
  if (!w.fd.is_open()) return false;
  text_drain(w);
  if (!w.failed && ::fsync(w.fd.get()) != 0) {
    w.failed = true;
    w.error = errno;
  }
  if (!w.fd.close() && !w.failed) {
    w.failed = true;
    w.error = errno;
  }
  return !w.failed;
}

void text_release_lock(TextWriter& w) {
  w.lock.close();
}

Fd open_regular_read(const char* path, FileInfo* info) {
  if (info != nullptr) *info = FileInfo();
  // O_NONBLOCK: a FIFO without a writer must not stall the run.
  Fd fd(::open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.is_open()) {
    if (info != nullptr) info->open_error = errno;
    return fd;
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return info != nullptr ? std::move(fd) : Fd();
  if (!S_ISREG(st.st_mode)) return Fd();
  if (info != nullptr) {
    info->known = true;
    info->mtime = st.st_mtim;
    info->size = st.st_size;
    info->mode = st.st_mode;
  }
  return fd;
}
