#include "os/dir_stat.h"

#include <cstring>

namespace {
// The queries in one directory before its descriptor is opened: a run of
// pairs that each lie in another directory would only pay for the opens.
constexpr int kOpenAfter = 2;

// Whether name can be looked up relative to its directory as the path would be.
bool plain_name(const char* name) {
  return name[0] != '\0' && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}
}  // namespace

// A descriptor of the directory at dir_path and its status, or null.
std::shared_ptr<FileHandle> DirStat::open(const std::string& dir_path, FileInfo& dir) {
  int fd = -1;
  if (!fs_.open_directory(dir_path.c_str(), fd, dir).ok()) return nullptr;
  return std::make_shared<FileHandle>(&fs_, fd);
}

// Under the lock: the descriptor to query dir_path's names relative to, or
// null (then by path); *job says what the caller is to do first, if anything.
std::shared_ptr<FileHandle> DirStat::ready(Dir& d, std::string_view dir_path, Job* job) {
  *job = Job::kNone;
  if (d.path != dir_path) {
    d.fd.reset();
    d.path.assign(dir_path);
    d.queries = 1;
    return nullptr;
  }
  ++d.queries;
  if (d.busy) return d.fd;
  if (!d.fd && d.queries >= kOpenAfter) *job = Job::kOpen;
  if (d.fd && d.queries >= kRevalidateEvery) *job = Job::kCheck;
  d.busy = *job != Job::kNone;
  return d.fd;
}

// Opens d's directory, or checks that the one open is still at its path and
// opens the one there now if not, outside the lock; the descriptor to use.
std::shared_ptr<FileHandle> DirStat::do_job(Dir& d, Job job, std::string_view dir_path) {
  const std::string path(dir_path);
  dev_t dev = 0;
  ino_t ino = 0;
  if (job == Job::kCheck) {
    std::lock_guard<std::mutex> held(lock_);
    dev = d.dev;
    ino = d.ino;
  }
  FileInfo there;
  const bool same = job == Job::kCheck && fs_.stat(path.c_str(), there).ok() && there.dev == dev &&
                    there.ino == ino;
  std::shared_ptr<FileHandle> opened = same ? nullptr : open(path, there);
  std::lock_guard<std::mutex> held(lock_);
  d.busy = false;
  d.queries = 0;
  if (d.path != path) return opened;  // another run began meanwhile: this query's own
  if (!same) {
    d.fd = opened;
    d.dev = there.dev;
    d.ino = there.ino;
    // Not there: tried again after as many queries.
    if (!opened) d.queries = kOpenAfter - kRevalidateEvery;
  }
  return d.fd;
}

Status DirStat::stat(int side, const char* path, FileInfo& info) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr || !plain_name(slash + 1)) return fs_.stat(path, info);
  // "/name" lies in the root; "a//name" in "a/", which opens as "a" does.
  const size_t dir_len = slash == path ? 1 : static_cast<size_t>(slash - path);
  const std::string_view dir_path(path, dir_len);
  Dir& d = dirs_[side];
  Job job;
  std::shared_ptr<FileHandle> fd;
  {
    std::lock_guard<std::mutex> held(lock_);
    fd = ready(d, dir_path, &job);
  }
  if (job != Job::kNone) fd = do_job(d, job, dir_path);
  if (!fd) return fs_.stat(path, info);
  return fs_.stat_at(fd->get(), slash + 1, info);
}
