// Status queries of the pairs' files relative to a descriptor of their
// directory, so that the kernel walks a directory's path once for a run of
// pairs in it, not once a file. Each side of the pairs keeps its own
// directory, as the two paths of a pair alternate between two directories.
// A directory's descriptor is opened once the same directory has come
// again, and its identity is checked against its path every
// kRevalidateEvery queries: a directory renamed or replaced under the run is
// followed by path within that many queries (and those under way). The copy
// stages check every file they act on by path again, so an answer that old
// only ever refuses a copy. Several threads may query at once: a descriptor
// is opened or checked by one of them, outside the lock, while the others go
// on with the one they have.
#ifndef TWINFOLD_OS_DIR_STAT_H_
#define TWINFOLD_OS_DIR_STAT_H_

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "os/file_info.h"
#include "os/file_system.h"
#include "os/status.h"

class DirStat {
 public:
  static constexpr int kRevalidateEvery = 64;

  explicit DirStat(FileSystem& fs) : fs_(fs) {}

  // The status of path, as FileSystem::stat gives it (links followed), for
  // side 0 (A) or 1 (B).
  Status stat(int side, const char* path, FileInfo& info);

 private:
  enum class Job { kNone, kOpen, kCheck };
  struct Dir {
    std::shared_ptr<FileHandle> fd;  // also held by the queries under way
    std::string path;                // of the directory open, or the one last seen
    dev_t dev = 0;
    ino_t ino = 0;
    int queries = 0;    // since it was opened or checked; before opening, the run so far
    bool busy = false;  // a thread opens or checks it
  };

  std::shared_ptr<FileHandle> ready(Dir& d, std::string_view dir_path, Job* job);
  std::shared_ptr<FileHandle> open(const std::string& dir_path, FileInfo& dir);
  std::shared_ptr<FileHandle> do_job(Dir& d, Job job, std::string_view dir_path);

  FileSystem& fs_;
  std::mutex lock_;
  Dir dirs_[2];
};

#endif  // TWINFOLD_OS_DIR_STAT_H_
