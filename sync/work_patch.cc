#include "sync/work_patch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "os/files.h"

namespace {

// The work file opened again for reading; it must still be the file w writes.
Status open_for_reading(const TextWriter& w, const char* work_name, Fd& out) {
  out = Fd(::open(work_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!out.is_open()) return status_failed("patch", errno);
  struct stat a, b;
  if (::fstat(out.get(), &a) != 0 || ::fstat(w.fd.get(), &b) != 0) {
    return status_failed("patch", errno);
  }
  if (!same_file(a, b)) return status_failed("patch", ESTALE);
  return status_ok();
}

// The bytes of fd from offset to its end, appended to tail.
Status copy_from(int fd, uint64_t offset, SpillFile& tail) {
  auto block = std::make_unique<char[]>(SpillFile::kBlock);
  for (;;) {
    const ssize_t n = ::pread(fd, block.get(), SpillFile::kBlock, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return status_failed("patch", errno);
    if (n == 0) return tail.rewind();
    const Status put = tail.append({block.get(), static_cast<size_t>(n)});
    if (!put.ok()) return put;
    offset += static_cast<uint64_t>(n);
  }
}

// Moves count bytes of tail to w as they are (skip: drops them instead).
Status move_bytes(SpillFile& tail, uint64_t count, TextWriter& w, bool skip) {
  char block[4096];
  while (count > 0) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(count, sizeof block));
    if (!tail.read({block, n})) return status_failed("patch", tail.failure().ok() ? EIO : 0);
    if (!skip) {
      const Status wrote = write_all(w.fd.get(), {block, n});
      if (!wrote.ok()) return wrote;
    }
    count -= n;
  }
  return status_ok();
}

// The work file from first on, again from tail, with each patch applied.
Status rewrite_from(TextWriter& w, uint64_t first, SpillFile& tail, SpillFile& patches) {
  uint64_t at = first;
  WorkPlace place;
  auto line = std::make_unique<RecordBuffer>();
  while (take_patch(patches, place, *line)) {
    if (place.offset < at) return status_failed("patch", EINVAL);
    Status moved = move_bytes(tail, place.offset - at, w, false);
    if (moved.ok()) moved = move_bytes(tail, place.written, w, true);
    if (!moved.ok()) return moved;
    write_control_record(w, *line);
    const Status flushed = text_flush(w);
    if (!flushed.ok()) return flushed;
    at = place.offset + place.written;
  }
  if (!patches.failure().ok()) return patches.failure();
  char block[4096];
  for (;;) {  // the rest, to the end
    const size_t n = tail.read_some(block);
    if (n == 0) return tail.failure();
    const Status wrote = write_all(w.fd.get(), {block, n});
    if (!wrote.ok()) return wrote;
  }
}

Status patch(TextWriter& w, const char* work_name, SpillFile& patches, const char* spill_dir) {
  Status s = text_flush(w);
  if (s.ok()) s = patches.rewind();
  WorkPlace first;
  auto line = std::make_unique<RecordBuffer>();
  if (!s.ok() || !take_patch(patches, first, *line)) return s.ok() ? patches.failure() : s;
  Fd reading;
  SpillFile tail;
  s = open_for_reading(w, work_name, reading);
  if (s.ok()) s = tail.open(spill_dir);
  if (s.ok()) s = copy_from(reading.get(), first.offset, tail);
  if (!s.ok()) return s;
  if (::ftruncate(w.fd.get(), static_cast<off_t>(first.offset)) != 0 ||
      ::lseek(w.fd.get(), static_cast<off_t>(first.offset), SEEK_SET) < 0) {
    return status_failed("patch", errno);
  }
  s = patches.rewind();
  return s.ok() ? rewrite_from(w, first.offset, tail, patches) : s;
}

}  // namespace

Status put_patch(SpillFile& patches, const WorkPlace& place, const RecordBuffer& line) {
  const uint64_t head[3] = {place.offset, place.written, line.len};
  const Status s = patches.append({reinterpret_cast<const char*>(head), sizeof head});
  return s.ok() ? patches.append({line.text, line.len}) : s;
}

bool take_patch(SpillFile& patches, WorkPlace& place, RecordBuffer& line) {
  uint64_t head[3];
  if (!patches.read({reinterpret_cast<char*>(head), sizeof head})) return false;
  if (head[2] >= sizeof line.text) return false;
  place = {head[0], head[1]};
  line.len = head[2];
  line.too_long = false;
  if (!patches.read({line.text, line.len})) return false;
  line.text[line.len] = '\0';
  return true;
}

Status patch_work_file(TextWriter& w, const char* work_name, SpillFile& patches,
                       const char* spill_dir) {
  const Status s = patch(w, work_name, patches, spill_dir);
  if (!s.ok() && w.failure.ok()) w.failure = s;
  // Later writes and splices count from where the rewritten file ends.
  const off_t end = ::lseek(w.fd.get(), 0, SEEK_CUR);
  if (s.ok() && end >= 0) w.drained = end;
  return s;
}
