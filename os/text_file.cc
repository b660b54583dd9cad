#include "os/text_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

#include "os/files.h"

Status text_open_read(TextReader& r, const char* path) {
  int fd = ::open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return status_failed("open", errno);
  r.fd = Fd(fd);
  r.lock.close();
  r.pos = r.len = 0;
  r.ended = false;
  r.at_ctrl_z = false;
  r.failure = status_ok();
  return status_ok();
}

Status text_lock(TextReader& r) {
  if (::flock(r.fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS) return status_ok();
    return status_failed("lock", errno == EINTR ? EWOULDBLOCK : errno);
  }
  const int lock_fd = ::fcntl(r.fd.get(), F_DUPFD_CLOEXEC, 0);
  if (lock_fd < 0) return status_failed("lock", errno);
  r.lock = Fd(lock_fd);
  return status_ok();
}

void text_release_lock(TextReader& r) {
  r.lock.close();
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
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) r.failure = status_failed("read", errno);
    r.ended = true;
    return false;
  }
}

int text_peekc(TextReader& r) {
  for (;;) {
    if (r.ended) return kTextEnd;
    if (r.pos == r.len && !text_fill(r)) return kTextEnd;
    unsigned char c = r.buf[r.pos];
    if (c == '\r') {  // dropped wherever it stands: a lone one does not end a line
      ++r.pos;
      continue;
    }
    if (c == 0x1A) {  // Ctrl-Z: the end of the text; what follows is never read as text
      r.ended = true;
      r.at_ctrl_z = true;
      return kTextEnd;
    }
    return c;
  }
}

size_t text_read_line(TextReader& r, char* out, size_t max) {
  size_t n = 0;
  while (n < max) {
    if (r.ended) break;
    if (r.pos == r.len && !text_fill(r)) break;
    // A run of plain characters goes over in one loop; CR and Ctrl-Z as in text_peekc.
    while (r.pos < r.len && n < max) {
      const unsigned char c = r.buf[r.pos];
      if (c == '\r') {
        ++r.pos;
        continue;
      }
      if (c == 0x1A) {
        r.ended = true;
        r.at_ctrl_z = true;
        return n;
      }
      out[n++] = static_cast<char>(c);
      ++r.pos;
      if (c == '\n') return n;
    }
  }
  return n;
}

int text_getc(TextReader& r) {
  int c = text_peekc(r);
  if (c >= 0) ++r.pos;
  return c;
}

namespace {

// Why a file st describes at the work file's name is no leftover of this
// user's to put aside, as an errno; 0 when it is one.
int not_a_leftover(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return ELOOP;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  if (st.st_uid != ::geteuid()) return EPERM;
  if (st.st_nlink > 1) return EMLINK;
  return 0;
}

// Renames from to to only while nothing is at to.
int rename_no_replace(const char* from, const char* to) {
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  struct stat st;  // a file system without the flag
  if (::lstat(to, &st) == 0) {
    errno = EEXIST;
    return -1;
  }
  return ::rename(from, to);
}

// Renames path to path.YYYYMMDD-HHMMSS (local time), or with -2 to -9 after
// it when a leftover of the same second is there; *aside gets the name.
int rename_aside(const char* path, std::string* aside) {
  char stamp[32];
  const time_t now = ::time(nullptr);
  struct tm local;
  ::localtime_r(&now, &local);
  std::strftime(stamp, sizeof stamp, ".%Y%m%d-%H%M%S", &local);
  for (int n = 1; n <= 9; ++n) {
    *aside = std::string(path) + stamp + (n == 1 ? "" : "-" + std::to_string(n));
    if (rename_no_replace(path, aside->c_str()) == 0) return 0;
    if (errno != EEXIST) break;
  }
  return -1;
}

// The work file an earlier run of this user left at path may hold the only
// copy of that run's new lines: it is renamed aside once it is locked, so
// that a running run's file never is. Anything else there is refused. Ok
// with *aside empty when path is free again (the holder renamed it away).
Status put_leftover_aside(const char* path, std::string* aside) {
  aside->clear();
  struct stat named, held;
  if (::lstat(path, &named) != 0)
    return errno == ENOENT ? status_ok() : status_failed("open", errno);
  if (const int refusal = not_a_leftover(named)) return status_failed("open", refusal);
  // O_NONBLOCK: a FIFO put in its place meanwhile does not block the open.
  Fd fd(::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.is_open()) return status_failed("open", errno);
  if (::fstat(fd.get(), &held) != 0) return status_failed("open", errno);
  if (const int refusal = not_a_leftover(held)) return status_failed("open", refusal);
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    return status_failed("lock", errno == EINTR ? EWOULDBLOCK : errno);
  }
  if (::lstat(path, &named) != 0 || !same_file(held, named)) return status_ok();
  if (rename_aside(path, aside) != 0) {
    const int err = errno;
    aside->clear();
    return status_failed("rename", err);
  }
  return status_ok();
}

// Locks the work file just made at fd, if it still has its name: another
// run may have taken it for a leftover and renamed it aside meanwhile.
Status hold_work(TextWriter& w, Fd fd, const char* path) {
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    return status_failed("lock", errno == EINTR ? EWOULDBLOCK : errno);
  }
  struct stat held, named;
  if (::fstat(fd.get(), &held) != 0 || ::lstat(path, &named) != 0 || !same_file(held, named)) {
    return status_failed("lock", EWOULDBLOCK);
  }
  int lock_fd = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0);
  if (lock_fd < 0) return status_failed("lock", errno);
  w.lock = Fd(lock_fd);
  w.fd = std::move(fd);
  w.len = 0;
  w.drained = 0;
  w.failure = status_ok();
  w.discard = false;
  return status_ok();
}

}  // namespace

Status text_open_work(TextWriter& w, const char* path, std::string* put_aside) {
  // Only a file made here: one that was there could be another user's, a
  // FIFO, a link. O_NOFOLLOW, O_NONBLOCK: neither is followed nor blocks.
  // 0600: it holds the control file's lines, which may be private; it is
  // given the control file's mode only when it takes its place.
  constexpr int kFlags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  std::string aside;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int fd = ::open(path, kFlags, 0600);
    if (fd >= 0) return hold_work(w, Fd(fd), path);
    if (errno != EEXIST) return status_failed("open", errno);
    const Status put = put_leftover_aside(path, &aside);
    if (!put.ok()) return put;
    if (put_aside != nullptr && !aside.empty()) *put_aside = aside;
  }
  return status_failed("lock", EWOULDBLOCK);
}

static void text_drain(TextWriter& w) {
  if (w.discard) w.len = 0;
  if (w.len == 0) return;
  if (w.failure.ok()) w.failure = write_all(w.fd.get(), {reinterpret_cast<char*>(w.buf), w.len});
  w.drained += static_cast<int64_t>(w.len);
  w.len = 0;
}

void text_write(TextWriter& w, std::string_view text) {
  for (char c : text) {
    if (w.len + 2 > sizeof w.buf) text_drain(w);
    if (c == '\n') w.buf[w.len++] = '\r';
    w.buf[w.len++] = static_cast<unsigned char>(c);
  }
}

void text_write_raw(TextWriter& w, std::string_view bytes) {
  text_drain(w);
  if (w.discard) return;
  if (w.failure.ok()) w.failure = write_all(w.fd.get(), bytes);
  w.drained += static_cast<int64_t>(bytes.size());
}

bool text_copy_after_end(TextReader& r, TextWriter& w) {
  if (!r.at_ctrl_z) return true;
  r.at_ctrl_z = false;
  text_write_raw(w, {reinterpret_cast<char*>(r.buf + r.pos), r.len - r.pos});
  for (;;) {
    ssize_t n = ::read(r.fd.get(), r.buf, sizeof r.buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) r.failure = status_failed("read", errno);
    if (n <= 0) return n == 0;
    text_write_raw(w, {reinterpret_cast<char*>(r.buf), static_cast<size_t>(n)});
  }
}

Status text_flush(TextWriter& w) {
  text_drain(w);
  return w.failure;
}

void text_open_discard(TextWriter& w) {
  w.fd.close();
  w.len = 0;
  w.failure = status_ok();
  w.discard = true;
}

Status text_close(TextWriter& w) {
  if (w.discard) {
    w.len = 0;
    return w.failure;
  }
  if (!w.fd.is_open()) return status_failed("close", EBADF);
  text_drain(w);
  if (w.failure.ok() && ::fsync(w.fd.get()) != 0) w.failure = status_failed("sync", errno);
  if (!w.fd.close() && w.failure.ok()) w.failure = status_failed("close", errno);
  return w.failure;
}

void text_release_lock(TextWriter& w) {
  w.lock.close();
}
