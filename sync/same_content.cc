/*
 * Reads both files in step, half of area each, and answers true only when both still have the size
 * and mtime seen earlier and every byte matches. A failed open or read also gives false, so false
 * means not shown to be equal.
 */
#include "sync/same_content.h"

#include <cstring>

namespace {
bool unchanged(const FileInfo& now, const FileInfo& seen) {
  return now.present && now.size == seen.size && now.mtime.tv_sec == seen.mtime.tv_sec &&
         now.mtime.tv_nsec == seen.mtime.tv_nsec;
}

bool open_seen(FileSystem& fs, const char* path, const FileInfo& seen, FileHandle& file) {
  int fd = -1;
  FileInfo info;
  const Status opened = fs.open_read(path, fd, info);
  file = FileHandle(&fs, fd);
  if (!opened.ok() || !file.is_open() || !unchanged(info, seen)) return false;
  fs.advise_sequential(fd);
  return true;
}

// Fills buf from fd unless the file ends first; got is what was read.
bool read_full(FileSystem& fs, int fd, std::span<char> buf, size_t& got) {
  got = 0;
  // One read may return fewer bytes than asked; filling the buffer keeps both files at the same
  // offset for the memcmp.
  while (got < buf.size()) {
    size_t n = 0;
    if (!fs.read(fd, buf.subspan(got), n).ok()) return false;
    if (n == 0) break;
    got += n;
  }
  return true;
}
}  // namespace

bool same_content(FileSystem& fs, const char* path_a, const FileInfo& seen_a, const char* path_b,
                  const FileInfo& seen_b, std::span<char> area) {
  if (seen_a.size != seen_b.size || area.size() < 2) return false;
  FileHandle a, b;
  if (!open_seen(fs, path_a, seen_a, a) || !open_seen(fs, path_b, seen_b, b)) return false;
  const std::span<char> buf_a = area.first(area.size() / 2);
  // An area of 7 bytes gives two halves of 3, the last byte unused.
  const std::span<char> buf_b = area.subspan(area.size() / 2, buf_a.size());
  int64_t left = seen_a.size;
  for (;;) {
    size_t got_a = 0, got_b = 0;
    if (!read_full(fs, a.get(), buf_a, got_a) || !read_full(fs, b.get(), buf_b, got_b)) {
      return false;
    }
    // A file that grew or shrank while it was read is not the one seen.
    if (got_a != got_b || static_cast<int64_t>(got_a) > left) return false;
    // With size 10 and halves of 4, left goes 6, 2, 0, and the fourth round reads nothing and
    // returns true.
    if (got_a == 0) return left == 0;
    if (std::memcmp(buf_a.data(), buf_b.data(), got_a) != 0) return false;
    left -= static_cast<int64_t>(got_a);
  }
}
