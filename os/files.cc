/*
 * Turns a stat result into a FileInfo and compares results, by device and inode for identity and
 * by size and times as well for an unchanged version.
 */
#include "os/files.h"

FileInfo file_info_of(const struct stat& st) {
  FileInfo info;
  info.present = S_ISREG(st.st_mode);
  info.dev = st.st_dev;
  info.ino = st.st_ino;
  info.nlink = st.st_nlink;
  info.size = st.st_size;
  info.mode = st.st_mode;
  info.uid = st.st_uid;
  info.gid = st.st_gid;
  info.mtime = st.st_mtim;
  info.ctime = st.st_ctim;
  // st_blocks counts units of 512 bytes whatever the file system's block size, so 8 blocks give
  // 4096.
  info.allocated = static_cast<int64_t>(st.st_blocks) * 512;
  return info;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool same_version(const FileInfo& seen, const FileInfo& now, bool with_ctime) {
  auto same_time = [](const timespec& x, const timespec& y) {
    return x.tv_sec == y.tv_sec && x.tv_nsec == y.tv_nsec;
  };
  return seen.present == now.present && seen.dev == now.dev && seen.ino == now.ino &&
         seen.size == now.size && same_time(seen.mtime, now.mtime) &&
         (!with_ctime || same_time(seen.ctime, now.ctime));
}
