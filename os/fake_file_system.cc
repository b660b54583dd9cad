/*
 * Answers file system calls from memory: a tree of nodes stands for the disk and a table of open
 * descriptors for the kernel's. Each simulated call first goes through begin, which counts it and
 * applies a failure or change planned for that very call, and only then takes mu_ and touches the
 * tree or the table. Paths are resolved by the tree, while descriptor calls find their node and
 * offset in the table. Failures come back as a step name with an errno value, so callers can be
 * led down error paths at an exact point.
 */
#include "os/fake_file_system.h"

#include <linux/limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// The step a failure of each kind of call names, as RealFileSystem names it.
const char* step_of(FsCall call) {
  // There is no default case, so a compiler that warns about unhandled enumerators can point at a
  // call added without a step name. The return after the switch serves values that match no case.
  switch (call) {
    case FsCall::kStat:
    case FsCall::kFstat:
      return "status";
    case FsCall::kOpenRead:
      return "open";
    case FsCall::kCheckWritable:
    case FsCall::kCheckDirectoryWritable:
      return "access";
    case FsCall::kRealPath:
      return "real path";
    case FsCall::kMakeTemp:
      return "temporary file";
    case FsCall::kRead:
      return "read";
    case FsCall::kWrite:
      return "write";
    case FsCall::kCopyRange:
      return "copy";
    case FsCall::kSeek:
      return "seek";
    case FsCall::kSetSize:
      return "write";
    case FsCall::kSync:
    case FsCall::kStartWriteback:
    case FsCall::kSyncDirectoryOf:
      return "sync";
    case FsCall::kClose:
      return "close";
    case FsCall::kSetTimes:
    case FsCall::kSetTimesAt:
      return "times";
    case FsCall::kSetOwner:
      return "owner";
    case FsCall::kSetMode:
    case FsCall::kUmask:
      return "mode";
    case FsCall::kListXattrs:
    case FsCall::kGetXattr:
    case FsCall::kSetXattr:
      return "attributes";
    case FsCall::kRename:
      return "rename";
    case FsCall::kLink:
      return "link";
    case FsCall::kRemove:
      return "remove";
    case FsCall::kMakeDirectory:
    case FsCall::kListDirectory:
      return "directory";
    case FsCall::kIdentity:
      return "identity";
    case FsCall::kKeepsOwners:
      return "file system";
  }
  return "file system";
}

// Writes data into node at offset, past the end too (a hole reads as zeros).
void write_at(FakeNode& node, int64_t& offset, std::string_view data, timespec now) {
  if (data.empty()) return;  // Linux leaves the times of an empty write alone
  const size_t at = static_cast<size_t>(offset);
  // With 3 bytes in the file and offset 5, this adds two zero bytes, and writing "ab" then makes
  // the size 7. Without it, replace would throw for a position past the end.
  if (node.data.size() < at) node.data.resize(at, '\0');
  // replace cuts its count at the end of the string, so one call both overwrites and extends: 4
  // bytes at offset 2 of a 3-byte file replace one byte and append three.
  node.data.replace(at, data.size(), data);
  offset += static_cast<int64_t>(data.size());
  node.mtime = node.ctime = now;
}

}  // namespace

// Call this before locking mu_, since it takes the lock itself and runs the planned change without
// it. When it returns a failure, the caller returns that instead of doing its work; close alone
// still drops its descriptor.
Status FakeFileSystem::begin(FsCall call) {
  Injected injected;
  {
    std::lock_guard lock(mu_);
    // Counting starts at 1 and is separate for each kind, so an entry for {kRead, 3} hits the
    // third read whatever other calls come between. Calls that were made to fail count too.
    const int nth = ++counts_[static_cast<size_t>(call)];
    const auto it = injected_.find({call, nth});
    if (it != injected_.end()) {
      injected = std::move(it->second);
      // Each entry is used once; it is moved out first because the change runs after the lock is
      // released.
      injected_.erase(it);
    }
  }
  // Unlocked, so that the change can use the helpers.
  if (injected.change) injected.change(*this);
  // A change with error 0 lets the call go on, and it then sees the tree as the change left it.
  return injected.error == 0 ? status_ok() : status_failed(step_of(call), injected.error);
}

// The pointer leads into open_, so use it only while mu_ is held. Null means the descriptor is not
// open, which most callers report as EBADF.
FakeFileSystem::Open* FakeFileSystem::open_of(int fd) {
  const auto it = open_.find(fd);
  return it == open_.end() ? nullptr : &it->second;
}

// The caller holds mu_. Numbers only count up here, so a closed descriptor is not mistaken for a
// later one. The shared pointer keeps the node alive for as long as the entry stands.
int FakeFileSystem::open_node(std::shared_ptr<FakeNode> node, bool readable, bool writable,
                              std::string path) {
  const int fd = next_fd_++;
  open_[fd] = Open{std::move(node), 0, readable, writable, std::move(path)};
  return fd;
}

// Whether a new name may be made where the lookup ended. A node already there is not refused here:
// the caller must check at.node itself.
Status FakeFileSystem::create_check(const FakeLookup& at, const char* what) const {
  if (at.error != 0) return status_failed(what, at.error);
  if (at.parent == nullptr) return status_failed(what, EEXIST);
  if (at.parent->read_only) return status_failed(what, EACCES);
  return status_ok();
}

Status FakeFileSystem::stat(const char* path, FileInfo& info, bool follow) {
  info = FileInfo();
  if (const Status s = begin(FsCall::kStat); !s.ok()) return s;
  std::lock_guard lock(mu_);
  const FakeLookup at = tree_.find(path, follow);
  // A lookup can find no node and yet carry no error; that is a plain missing name, hence ENOENT.
  if (at.node == nullptr) return status_failed("status", at.error != 0 ? at.error : ENOENT);
  info = tree_.info_of(*at.node);
  return status_ok();
}

Status FakeFileSystem::open_read(const char* path, int& fd, FileInfo& info) {
  fd = -1;
  info = FileInfo();
  if (const Status s = begin(FsCall::kOpenRead); !s.ok()) return s;
  std::lock_guard lock(mu_);
  const FakeLookup at = tree_.find(path, true);
  if (at.node == nullptr) return status_failed("open", at.error != 0 ? at.error : ENOENT);
  info = tree_.info_of(*at.node);
  // A node whose info is not present gives success with fd still -1, so callers must look at
  // info.present before using fd.
  if (info.present) fd = open_node(at.node, true, false, path);
  return status_ok();
}

Status FakeFileSystem::check_writable(const char* path) {
  if (const Status s = begin(FsCall::kCheckWritable); !s.ok()) return s;
  std::lock_guard lock(mu_);
  const FakeLookup at = tree_.find(path, true);
  if (at.node == nullptr) return status_failed("access", at.error != 0 ? at.error : ENOENT);
  // As faccessat opens nothing, any kind of file passes but one marked read-only.
  if (at.node->read_only) return status_failed("access", EACCES);
  return status_ok();
}

Status FakeFileSystem::check_directory_writable(const char* dir) {
  if (const Status s = begin(FsCall::kCheckDirectoryWritable); !s.ok()) return s;
  std::lock_guard lock(mu_);
  const FakeLookup at = tree_.find(dir, true);
  if (at.node == nullptr) return status_failed("access", at.error != 0 ? at.error : ENOENT);
  // As faccessat asks for search access, a file passes only if it may be run.
  const bool searchable = S_ISDIR(at.node->mode) || (at.node->mode & 0111) != 0;
  if (!searchable || at.node->read_only) return status_failed("access", EACCES);
  return status_ok();
}

Status FakeFileSystem::real_path(const char* path, char* out) {
  if (const Status s = begin(FsCall::kRealPath); !s.ok()) return s;
  std::lock_guard lock(mu_);
  const FakeLookup at = tree_.find(path, true);
  if (at.node == nullptr) return status_failed("real path", at.error != 0 ? at.error : ENOENT);
  // out must have room for PATH_MAX bytes, the closing NUL among them, so a path of exactly
  // PATH_MAX characters is already too long.
  if (at.path.size() >= PATH_MAX) return status_failed("real path", ENAMETOOLONG);
  std::memcpy(out, at.path.c_str(), at.path.size() + 1);
  return status_ok();
}

Status FakeFileSystem::make_temp(char* path_template, int& fd) {
  fd = -1;
  if (const Status s = begin(FsCall::kMakeTemp); !s.ok()) return s;
  std::lock_guard lock(mu_);
  static constexpr std::string_view kLetters =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  const std::string_view pattern = path_template;
  if (!pattern.ends_with("XXXXXX")) return status_failed("temporary file", EINVAL);
  std::string name(pattern);
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned serial = next_temp_++;
    // Writes the serial in base 62, lowest digit first: 0 gives "aaaaaa", and 63 gives "bbaaaa".
    // Successive calls thus try different, predictable names.
    for (size_t i = name.size() - 6; i < name.size(); ++i, serial /= kLetters.size()) {
      name[i] = kLetters[serial % kLetters.size()];
    }
    const FakeLookup at = tree_.find(name, false);
    if (const Status s = create_check(at, "temporary file"); !s.ok()) return s;
    // The name is taken, so the next serial is tried, up to 100 in all before EEXIST.
    if (at.node != nullptr) continue;
    auto node = tree_.create(at.path, S_IFREG | (0600 & ~umask_), identity_.uid, identity_.gid);
    fd = open_node(std::move(node), true, true, name);
    // The template is changed only on success. Its length stays the same, so its own NUL still
    // ends it.
    std::memcpy(path_template, name.c_str(), name.size());
    return status_ok();
  }
  return status_failed("temporary file", EEXIST);
}

Status FakeFileSystem::fstat(int fd, FileInfo& info) {
  info = FileInfo();
  if (const Status s = begin(FsCall::kFstat); !s.ok()) return s;
  std::lock_guard lock(mu_);
  const Open* open = open_of(fd);
  if (open == nullptr) return status_failed("status", EBADF);
  info = tree_.info_of(*open->node);
  return status_ok();
}

Status FakeFileSystem::read(int fd, std::span<char> buf, size_t& got) {
  got = 0;
  if (const Status s = begin(FsCall::kRead); !s.ok()) return s;
  std::lock_guard lock(mu_);
  Open* open = open_of(fd);
  if (open == nullptr || !open->readable) return status_failed("read", EBADF);
  const std::string& data = open->node->data;
  const size_t at = static_cast<size_t>(open->offset);
  // At or past the end, the read succeeds with got at 0, which is how callers see the end of the
  // file.
  if (at >= data.size()) return status_ok();
  got = std::min(buf.size(), data.size() - at);
  std::copy_n(data.begin() + static_cast<ptrdiff_t>(at), got, buf.begin());
  open->offset += static_cast<int64_t>(got);
  return status_ok();
}

Status FakeFileSystem::write(int fd, std::string_view data) {
  if (const Status s = begin(FsCall::kWrite); !s.ok()) return s;
  std::lock_guard lock(mu_);
  Open* open = open_of(fd);
  if (open == nullptr || !open->writable) return status_failed("write", EBADF);
  write_at(*open->node, open->offset, data, tree_.tick());
  return status_ok();
}

Status FakeFileSystem::copy_range(int from, int to, size_t max, size_t& moved) {
  moved = 0;
  if (const Status s = begin(FsCall::kCopyRange); !s.ok()) return s;
  std::lock_guard lock(mu_);
  Open* in = open_of(from);
  Open* out = open_of(to);
  if (in == nullptr || !in->readable || out == nullptr || !out->writable) {
    return status_failed("copy", EBADF);
  }
  // Linux refuses ranges of one file that may overlap.
  if (in->node == out->node) return status_failed("copy", EINVAL);
  const std::string& data = in->node->data;
  const size_t at = static_cast<size_t>(in->offset);
  if (at >= data.size()) return status_ok();
  moved = std::min(max, data.size() - at);
  write_at(*out->node, out->offset, std::string_view(data).substr(at, moved), tree_.tick());
  // Both offsets advance by the bytes moved, the output's inside write_at, so repeated calls carry
  // on until moved is 0.
  in->offset += static_cast<int64_t>(moved);
  return status_ok();
}

// Every byte is data, as on a file system that tells no holes.
Status FakeFileSystem::seek(int fd, int64_t offset, int whence, int64_t& at) {
  at = -1;
  if (const Status s = begin(FsCall::kSeek); !s.ok()) return s;
  std::lock_guard lock(mu_);
  Open* open = open_of(fd);
  if (open == nullptr) return status_failed("seek", EBADF);
  const auto size = static_cast<int64_t>(open->node->data.size());
  // For a 10-byte file and offset 4, SEEK_DATA gives 4 and SEEK_HOLE gives 10, the end counting as
  // a hole; SEEK_END with -3 gives 7. A failed seek leaves the descriptor's offset alone.
  int64_t to = offset;
  if (whence == SEEK_END) to = size + offset;
  if ((whence == SEEK_DATA || whence == SEEK_HOLE) && offset >= size) {
    return status_failed("seek", ENXIO);
  }
  if (whence == SEEK_HOLE) to = size;
  if (to < 0 ||
      (whence != SEEK_SET && whence != SEEK_END && whence != SEEK_DATA && whence != SEEK_HOLE)) {
    return status_failed("seek", EINVAL);
  }
  at = open->offset = to;
  return status_ok();
}

Status FakeFileSystem::set_size(int fd, int64_t size) {
  if (const Status s = begin(FsCall::kSetSize); !s.ok()) return s;
  std::lock_guard lock(mu_);
  Open* open = open_of(fd);
  if (open == nullptr || !open->writable || size < 0) return status_failed("write", EINVAL);
  // Growing fills with zeros. Offsets of open descriptors stay put, so after a shrink a write may
  // start past the end and leave a hole.
  open->node->data.resize(static_cast<size_t>(size), '\0');
  open->node->mtime = open->node->ctime = tree_.tick();
  return status_ok();
}

void FakeFileSystem::start_writeback(int, int64_t, int64_t) {
  // The status is dropped because the function returns nothing, but the call is still counted and
  // a planned change still runs.
  begin(FsCall::kStartWriteback);
}

Status FakeFileSystem::sync(int fd, bool) {
  if (const Status s = begin(FsCall::kSync); !s.ok()) return s;
  std::lock_guard lock(mu_);
  // Data is in the node as soon as it is written, so only the descriptor is checked.
  if (open_of(fd) == nullptr) return status_failed("sync", EBADF);
  return status_ok();
}

Status FakeFileSystem::close(int fd) {
  const Status injected = begin(FsCall::kClose);
  std::lock_guard lock(mu_);
  // The entry goes even when a failure is injected, as Linux releases a descriptor whose close
  // reports an error. Closing it again then gives EBADF.
  const bool was_open = open_.erase(fd) != 0;
  if (!injected.ok()) return injected;
  return was_open ? status_ok() : status_failed("close", EBADF);
}
