#include "os/source_snapshot.h"

#include "os/files.h"

namespace {
// Reads fd to a read of nothing into bytes, at most most of them; false on
// a failed read or when the file holds more.
bool read_whole(FileSystem& fs, int fd, int64_t most, std::string& bytes) {
  bytes.resize(static_cast<size_t>(most) + 1);  // one more: a file that grew is seen
  size_t have = 0;
  for (;;) {
    size_t got = 0;
    const Status read = fs.read(fd, {bytes.data() + have, bytes.size() - have}, got);
    if (!read.ok()) return false;
    if (got == 0) break;
    have += got;
    if (have == bytes.size()) return false;
  }
  bytes.resize(have);
  return true;
}
}  // namespace

void drop_snapshot(SourceSnapshot& snap) {
  snap.path.clear();
  snap.info = FileInfo();
  std::string().swap(snap.bytes);
}

bool take_snapshot(FileSystem& fs, const char* path, int64_t most, SourceSnapshot& snap) {
  drop_snapshot(snap);
  // Not followed: a link is the copy's own to judge (whose file it names).
  FileInfo named;
  if (!fs.stat(path, named, false).ok() || !named.present || named.size > most) return false;
  int fd = -1;
  FileInfo opened;
  const Status open = fs.open_read(path, fd, opened);
  FileHandle source(&fs, fd);
  if (!open.ok() || !source.is_open() || !same_version(named, opened, false)) return false;
  FileInfo after;
  if (!read_whole(fs, source.get(), opened.size, snap.bytes) ||
      !fs.fstat(source.get(), after).ok() || !same_version(opened, after, false) ||
      static_cast<int64_t>(snap.bytes.size()) != opened.size) {
    drop_snapshot(snap);
    return false;
  }
  snap.path.assign(path);
  snap.info = opened;
  return true;
}
