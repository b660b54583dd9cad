#include "os/text_splice.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace {
constexpr size_t kBlock = 65536;

// len bytes of from at its offset at onto to at its position; at moves on.
Status copy_bytes(int from, int64_t& at, int64_t len, int to, char* block) {
  while (len > 0) {
    const size_t want = len < static_cast<int64_t>(kBlock) ? static_cast<size_t>(len) : kBlock;
    const ssize_t n = ::pread(from, block, want, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return status_failed("read", errno);
    if (n == 0) return status_failed("read", EIO);  // the file is shorter than it was written
    const Status wrote = write_all(to, {block, static_cast<size_t>(n)});
    if (!wrote.ok()) return wrote;
    at += n;
    len -= n;
  }
  return status_ok();
}

// Copies the work file's bytes from first to end into tail, then cuts the
// work file at first.
Status set_tail_aside(int work, int64_t first, int64_t end, int tail, char* block) {
  int64_t at = first;
  Status s = copy_bytes(work, at, end - first, tail, block);
  if (s.ok() && ::ftruncate(work, first) != 0) s = status_failed("write", errno);
  if (s.ok() && ::lseek(work, first, SEEK_SET) != first) s = status_failed("write", errno);
  return s;
}
}  // namespace

void text_splice(TextWriter& w, const char* dir, const std::function<bool(LineSwap&)>& next) {
  text_flush(w);
  LineSwap swap;
  if (!w.failure.ok() || w.discard || !next(swap)) return;
  const int64_t first = swap.offset;
  const int64_t end = w.drained;
  const Fd tail = unlinked_file(dir);
  if (!tail.is_open()) {
    w.failure = status_failed("write", errno);
    return;
  }
  const auto block = std::make_unique<char[]>(kBlock);
  Status s = set_tail_aside(w.fd.get(), first, end, tail.get(), block.get());
  int64_t at = 0;  // in the tail: the work file's byte first + at
  for (bool more = true; s.ok() && more; more = next(swap)) {
    if (swap.offset - first < at) s = status_failed("write", EINVAL);  // out of order
    if (!s.ok()) break;
    s = copy_bytes(tail.get(), at, swap.offset - first - at, w.fd.get(), block.get());
    if (s.ok()) {
      text_write(w, swap.text);  // its carriage returns as everywhere else in the file
      s = text_flush(w);
    }
    at = swap.offset - first + swap.len;
  }
  if (s.ok()) s = copy_bytes(tail.get(), at, end - first - at, w.fd.get(), block.get());
  if (!s.ok()) {
    w.failure = s;
    return;
  }
  const off_t now = ::lseek(w.fd.get(), 0, SEEK_CUR);
  w.drained = now;
}

void MergedSwaps::fill(const Source& source, Side& side) {
  if (side.ready || side.done) return;
  side.ready = source && source(side.swap);
  side.done = !side.ready;
}

bool MergedSwaps::next(LineSwap& swap) {
  fill(first_, a_);
  fill(second_, b_);
  if (!a_.ready && !b_.ready) return false;
  const LineSwap& x = a_.swap;
  const LineSwap& y = b_.swap;
  const bool first =
      a_.ready && (!b_.ready || x.offset < y.offset || (x.offset == y.offset && x.len < y.len));
  Side& taken = first ? a_ : b_;
  swap = taken.swap;
  taken.ready = false;
  return true;
}
