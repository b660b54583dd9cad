#include "sync/dir_stat.h"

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

// Opens d.path's directory; false (and none open) when it cannot be.
bool DirStat::open(Dir& d) {
  int fd = -1;
  FileInfo info;
  if (!fs_.open_directory(d.path.c_str(), fd, info).ok()) return false;
  d.fd = FileHandle(&fs_, fd);
  d.dev = info.dev;
  d.ino = info.ino;
  d.queries = 0;
  return true;
}

// Whether the open directory is still the one at its path; if not, the one
// there now is opened.
bool DirStat::still_there(Dir& d) {
  FileInfo now;
  d.queries = 0;
  if (fs_.stat(d.path.c_str(), now).ok() && now.dev == d.dev && now.ino == d.ino) return true;
  d.fd.close();
  return open(d);
}

// Whether d holds a descriptor of dir_path to query relative to.
bool DirStat::ready(Dir& d, std::string_view dir_path) {
  if (d.path != dir_path) {
    d.fd.close();
    d.path.assign(dir_path);
    d.queries = 1;
    return false;
  }
  if (!d.fd.is_open()) {
    if (++d.queries < kOpenAfter) return false;
    if (open(d)) return true;
    d.queries = kOpenAfter - kRevalidateEvery;  // tried again after as many queries
    return false;
  }
  return ++d.queries < kRevalidateEvery || still_there(d);
}

Status DirStat::stat(int side, const char* path, FileInfo& info) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr || !plain_name(slash + 1)) return fs_.stat(path, info);
  // "/name" lies in the root; "a//name" in "a/", which opens as "a" does.
  const size_t dir_len = slash == path ? 1 : static_cast<size_t>(slash - path);
  Dir& d = dirs_[side];
  if (!ready(d, std::string_view(path, dir_len))) return fs_.stat(path, info);
  return fs_.stat_at(d.fd.get(), slash + 1, info);
}
