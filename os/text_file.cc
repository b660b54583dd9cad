#include "os/text_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "os/files.h"

Status text_open_read(TextReader& r, const char* path) {
  int fd = ::open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return status_failed("open", errno);
  r.fd = Fd(fd);
  r.pos = r.len = 0;
  r.ended = false;
  r.at_ctrl_z = false;
  r.failure = status_ok();
  return status_ok();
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

Status text_open_work(TextWriter& w, const char* path) {
  // Not O_TRUNC: another run may hold this file; empty it only once locked.
  // O_NOFOLLOW: a link named like the work file must not lead the run to
  // empty the file it names, nor turn the control file into a link.
  // 0600: it holds the control file's lines, which may be private; it is
  // given the control file's mode only when it takes its place.
  int fd = ::open(path, O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return status_failed("open", errno);
  Fd owner(fd);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    return status_failed("lock", errno == EINTR ? EWOULDBLOCK : errno);
  }
  // The run that held it may have renamed it away meanwhile: the lock is then
  // on a file that no longer has this name.
  struct stat held, named;
  if (::fstat(fd, &held) != 0 || ::lstat(path, &named) != 0 || !same_file(held, named)) {
    return status_failed("lock", EWOULDBLOCK);
  }
  if (!S_ISREG(held.st_mode)) return status_failed("open", EINVAL);
  // A hard link: emptying it would empty the user's file of another name.
  if (held.st_nlink > 1) return status_failed("open", EMLINK);
  if (::ftruncate(fd, 0) != 0) return status_failed("truncate", errno);
  int lock_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (lock_fd < 0) return status_failed("lock", errno);
  w.lock = Fd(lock_fd);
  w.fd = std::move(owner);
  w.len = 0;
  w.failure = status_ok();
  w.discard = false;
  return status_ok();
}

static void text_drain(TextWriter& w) {
  if (w.discard) w.len = 0;
  if (w.len == 0) return;
  if (w.failure.ok()) w.failure = write_all(w.fd.get(), {reinterpret_cast<char*>(w.buf), w.len});
  w.len = 0;
}

void text_write(TextWriter& w, std::string_view text) {
  for (char c : text) {
    if (w.len + 2 > sizeof w.buf) text_drain(w);
    if (c == '\n') w.buf[w.len++] = '\r';
    w.buf[w.len++] = static_cast<unsigned char>(c);
  }
}

// Bytes as they are, after what the buffer holds.
static void text_write_raw(TextWriter& w, std::string_view bytes) {
  text_drain(w);
  if (w.discard) return;
  if (w.failure.ok()) w.failure = write_all(w.fd.get(), bytes);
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
