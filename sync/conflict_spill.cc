/*
 * Stores records one after another in an unlinked temporary file, each a fixed head followed by
 * the bytes of its line. Writing goes on from the descriptor's own position while reading keeps
 * its offset in read_at_ through pread, so rewind moves only the reader. The file is made at the
 * first add; before that, next finds nothing.
 */
#include "sync/conflict_spill.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

#include "os/text_splice.h"

namespace {
// What precedes each line in the file.
struct Head {
  int64_t offset;
  int64_t len;
  uint64_t line_len;
};

// An unlinked file beside the work file (the current directory), else in /tmp.
Fd spill_file() {
  Fd file = unlinked_file(".");
  return file.is_open() ? std::move(file) : unlinked_file("/tmp");
}

bool read_exactly(int fd, void* out, size_t len, int64_t& at) {
  auto* p = static_cast<char*>(out);
  while (len > 0) {
    const ssize_t n = ::pread(fd, p, len, at);
    if (n < 0 && errno == EINTR) continue;
    // End of file gives 0 and fails like an error, which is how next stops after the last record.
    if (n <= 0) return false;
    p += n;
    len -= static_cast<size_t>(n);
    at += n;
  }
  return true;
}
}  // namespace

bool ConflictSpill::add(int64_t offset, int64_t len, const RecordBuffer& line) {
  if (!file_.is_open()) file_ = spill_file();
  if (!file_.is_open() || line.len >= sizeof line.text) return false;
  const Head head = {offset, len, line.len};
  if (!write_all(file_.get(), {reinterpret_cast<const char*>(&head), sizeof head}).ok() ||
      !write_all(file_.get(), {line.text, line.len}).ok()) {
    return false;
  }
  ++count_;
  return true;
}

bool ConflictSpill::rewind() {
  read_at_ = 0;
  return true;
}

bool ConflictSpill::next(SpilledConflict& c) {
  if (!file_.is_open()) return false;
  Head head = {};
  if (!read_exactly(file_.get(), &head, sizeof head, read_at_)) return false;
  // Checked before the line is read into the buffer, and leaves a byte for the final NUL.
  if (head.line_len >= sizeof c.line.text) return false;
  if (!read_exactly(file_.get(), c.line.text, head.line_len, read_at_)) return false;
  c.offset = head.offset;
  c.len = head.len;
  c.line.len = head.line_len;
  c.line.text[c.line.len] = '\0';
  c.line.too_long = false;
  return true;
}
