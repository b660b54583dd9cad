// What a status query tells of one file: enough to decide a pair and, just
// before a copy replaces it, to tell whether it is still the same version.
#ifndef TWINFOLD_OS_FILE_INFO_H_
#define TWINFOLD_OS_FILE_INFO_H_

#include <sys/types.h>

#include <cstdint>
#include <ctime>

struct FileInfo {
  bool present = false;  // a regular file is there; anything else counts as none
  dev_t dev = 0;
  ino_t ino = 0;
  nlink_t nlink = 0;  // the names the file has: a copy replaces only one
  int64_t size = 0;   // 64-bit: files over 2 GiB must not compare equal by accident
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  timespec mtime = {};
  timespec ctime = {};
  // The bytes the file's blocks take (st_blocks); -1 not known. Blocks that
  // cover the size leave no room for holes.
  int64_t allocated = -1;
};

#endif  // TWINFOLD_OS_FILE_INFO_H_
