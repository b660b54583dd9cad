// An in-memory FileSystem for unit tests: a tree of regular files,
// directories, FIFOs and links that behaves as Linux does where the callers
// rely on it, and that can fail any call or change the tree just before one.
//
// Paths are absolute or taken from the root, the fake's current directory;
// ".", ".." and repeated slashes are resolved as Linux resolves them. Each
// change to a file stamps its status-change time (and a write its
// modification time) from a clock that moves on one second per change.
// Descriptors are the fake's own numbers, from 100 on, never reused.
//
// Permission bits are not checked, as for root, but for two things: a file
// or directory marked read-only (set_read_only) refuses writers and new
// names with EACCES, and the identity's may_chown decides who may change a
// file's owner or mode.
//
// Every method takes one lock; a before() hook runs without it, so it may
// call the helpers below (calls of the FileSystem methods from a hook would
// be counted as calls too).
#ifndef TWINFOLD_OS_FAKE_FILE_SYSTEM_H_
#define TWINFOLD_OS_FAKE_FILE_SYSTEM_H_

#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "os/fake_tree.h"
#include "os/file_system.h"

// One kind of call for each method of FileSystem.
enum class FsCall {
  kStat,
  kOpenRead,
  kCheckWritable,
  kCheckDirectoryWritable,
  kRealPath,
  kMakeTemp,
  kFstat,
  kRead,
  kWrite,
  kCopyRange,
  kSeek,
  kSetSize,
  kStartWriteback,
  kSync,
  kClose,
  kSetTimes,
  kSetOwner,
  kSetMode,
  kUmask,
  kListXattrs,
  kGetXattr,
  kSetXattr,
  kRename,
  kLink,
  kRemove,
  kMakeDirectory,
  kSyncDirectoryOf,
  kIdentity,
  kKeepsOwners,
  kSetTimesAt,
  kListDirectory,
};
inline constexpr size_t kFsCallKinds = static_cast<size_t>(FsCall::kListDirectory) + 1;

class FakeFileSystem final : public FileSystem {
 public:
  using Change = std::function<void(FakeFileSystem&)>;

  FakeFileSystem() = default;
  FakeFileSystem(const FakeFileSystem&) = delete;
  FakeFileSystem& operator=(const FakeFileSystem&) = delete;

  Status stat(const char* path, FileInfo& info, bool follow = true) override;
  Status open_read(const char* path, int& fd, FileInfo& info) override;
  Status check_writable(const char* path) override;
  Status check_directory_writable(const char* dir) override;
  Status real_path(const char* path, char* out) override;
  Status make_temp(char* path_template, int& fd) override;
  Status fstat(int fd, FileInfo& info) override;
  Status read(int fd, std::span<char> buf, size_t& got) override;
  Status write(int fd, std::string_view data) override;
  Status copy_range(int from, int to, size_t max, size_t& moved) override;
  Status seek(int fd, int64_t offset, int whence, int64_t& at) override;
  Status set_size(int fd, int64_t size) override;
  void start_writeback(int fd, int64_t offset, int64_t len) override;
  Status sync(int fd, bool full) override;
  // Releases the descriptor even when it fails, injected failures too, as Linux does.
  Status close(int fd) override;
  Status set_times(int fd, const timespec& mtime) override;
  Status set_times_at(const char* path, const timespec& mtime) override;
  // Only a privileged identity gives a file away; an owner may give it a
  // group of its own. Clears set-user-ID (and group-executable set-group-ID).
  Status set_owner(int fd, uid_t uid, gid_t gid) override;
  Status set_mode(int fd, mode_t mode) override;
  mode_t umask() override;
  Status list_xattrs(const char* path, std::span<char> names, size_t& len) override;
  Status get_xattr(const char* path, const char* name, std::span<char> value, size_t& len) override;
  Status set_xattr(int fd, const char* name, std::string_view value) override;
  Status rename(const char* from, const char* to, RenameMode mode) override;
  Status link(const char* from, const char* to) override;
  Status remove(const char* path) override;
  Status make_directory(const char* path, mode_t mode) override;
  Status sync_directory_of(const char* path) override;
  Identity identity() override;
  bool keeps_owners(const char* path) override;
  Status list_directory(const char* dir, const std::function<void(const char*)>& visit) override;
  timespec now() override;

  // Faults. The nth call of a kind (from 1, counted since the fake was
  // made) fails with error and changes nothing; calls that cannot fail
  // (start_writeback, umask, identity) are only counted.
  void fail(FsCall call, int nth, int error);
  // Runs change just before the nth call of the kind is carried out.
  void before(FsCall call, int nth, Change change);
  // How many calls of the kind were made.
  int calls(FsCall call) const;

  // Helpers that set the tree up and look at it: neither counted nor failed.
  // Those that add a file make the directories above it and put a new file
  // (a new inode) in place of what was there; false where a file stands in
  // the way. Those that change one give false when nothing is at path.
  bool add_file(const std::string& path, std::string_view content, int64_t mtime_sec,
                mode_t mode = 0644);
  bool add_directory(const std::string& path, mode_t mode = 0755);
  bool add_fifo(const std::string& path);
  bool add_symlink(const std::string& path, const std::string& target);
  bool write_file(const std::string& path, std::string_view content);  // in place
  bool append(const std::string& path, std::string_view data);
  bool set_mtime(const std::string& path, timespec mtime);
  bool set_mtime(const std::string& path, int64_t sec) { return set_mtime(path, {sec, 0}); }
  // With follow false, a link's own owner.
  bool set_owner(const std::string& path, uid_t uid, gid_t gid, bool follow = true);
  bool set_read_only(const std::string& path, bool read_only = true);
  bool add_xattr(const std::string& path, const std::string& name, std::string_view value);
  bool remove_tree(const std::string& path);  // path and everything below it

  bool exists(const std::string& path) const;  // anything, a dangling link too
  // A regular file's content, links followed; nullopt for anything else.
  std::optional<std::string> content(const std::string& path) const;
  FileInfo info(const std::string& path, bool follow = true) const;  // zero for nothing
  std::map<std::string, std::string> xattrs(const std::string& path) const;
  std::vector<std::string> names() const;  // every path, sorted
  // Each open descriptor and the path it was opened by.
  std::map<int, std::string> open_descriptors() const;

  void set_identity(const Identity& id);
  void set_umask(mode_t mask);
  // Whether the tree keeps each file's owner, as a POSIX file system does (the default),
  // or shows every file with one owner, as FAT or a share does.
  void set_keeps_owners(bool keeps);
  // The next change is stamped now, the one after a second later.
  void set_clock(timespec now);

 private:
  struct Open {
    std::shared_ptr<FakeNode> node;
    int64_t offset = 0;
    bool readable = false;
    bool writable = false;
    std::string path;
  };
  struct Injected {
    int error = 0;
    Change change;
  };

  // Counts a call and runs its hook; the failure injected into it, if any.
  Status begin(FsCall call);
  // These expect the lock held.
  Open* open_of(int fd);
  int open_node(std::shared_ptr<FakeNode> node, bool readable, bool writable, std::string path);
  std::shared_ptr<FakeNode> node_at(const std::string& path, bool follow) const;
  // Makes the missing directories above path; false where a file is in the way.
  bool make_parents(const std::string& path);
  std::shared_ptr<FakeNode> add_node(const std::string& path, mode_t mode);
  int rename_locked(const char* from, const char* to, RenameMode mode);  // the errno
  Status create_check(const FakeLookup& at, const char* what) const;

  mutable std::mutex mu_;
  FakeTree tree_;
  std::map<int, Open> open_;
  int next_fd_ = 100;
  unsigned next_temp_ = 0;  // the serial make_temp's next name is made of
  std::array<int, kFsCallKinds> counts_ = {};
  std::map<std::pair<FsCall, int>, Injected> injected_;
  Identity identity_;
  mode_t umask_ = 022;
  bool keeps_owners_ = true;
};

#endif  // TWINFOLD_OS_FAKE_FILE_SYSTEM_H_
