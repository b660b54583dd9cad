// The file system as inspection and copying see it: every call they make
// goes through this interface. RealFileSystem (real_file_system.h) wraps the
// system calls; tests use FakeFileSystem (fake_file_system.h), an in-memory
// tree that can fail any call or change a file between two calls.
#ifndef TWINFOLD_OS_FILE_SYSTEM_H_
#define TWINFOLD_OS_FILE_SYSTEM_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <span>
#include <string_view>

#include "os/file_info.h"
#include "os/status.h"

enum class RenameMode {
  kReplace,    // rename(2): whatever is at the new name is replaced
  kNoReplace,  // renameat2 RENAME_NOREPLACE: fails EEXIST when the new name exists
  kExchange,   // renameat2 RENAME_EXCHANGE: both names must exist and swap
};

// Who the program runs as, for deciding before a copy whether a replaced
// file's owner and group can be given to the new one.
struct Identity {
  uid_t uid = 0;          // effective user
  gid_t gid = 0;          // effective group
  bool may_chown = true;  // may give a file to any owner and group (CAP_CHOWN)
  gid_t groups[64] = {};  // supplementary groups, the first group_count of them
  int group_count = 0;
  bool all_groups = true;  // false when the runner is in more groups than groups holds
};

// Whether id may give a file of its own the group gid: it is id's group or
// one of its supplementary groups, or id may give files away (may_chown).
bool in_group(const Identity& id, gid_t gid);

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // The status of path, following links unless follow is false; a
  // directory, FIFO, socket, device (or, unfollowed, a link) is given as not
  // present with its mode and an ok status. A path that is not there fails
  // with ENOENT or ENOTDIR; on any failure info is all zero.
  virtual Status stat(const char* path, FileInfo& info, bool follow = true) = 0;
  // A descriptor of the directory at path (links followed), for status
  // queries relative to it, and its status (dev and ino). A file system
  // without such descriptors fails with ENOSYS, and its callers query by path.
  virtual Status open_directory(const char* path, int& fd, FileInfo& info);
  // The status of name in the directory of dirfd, as stat gives it (links followed).
  virtual Status stat_at(int dirfd, const char* name, FileInfo& info);
  // Opens a regular file for reading, never blocking; anything else gives fd
  // -1 and info.present false with an ok status. info is the open file's status.
  virtual Status open_read(const char* path, int& fd, FileInfo& info) = 0;
  // Whether the runner may write path, by its permissions, its flags and
  // its mount (access W_OK with the effective ids). The file is not opened:
  // a running program, which refuses an open for writing but not being
  // replaced by a rename, passes.
  virtual Status check_writable(const char* path) = 0;
  // Whether the directory dir takes a new file (write and search access).
  virtual Status check_directory_writable(const char* dir) = 0;
  // The path with every link resolved, into out (PATH_MAX bytes).
  virtual Status real_path(const char* path, char* out) = 0;
  // Creates and opens for writing a new file from path_template, whose last
  // six characters "XXXXXX" are replaced to make a name no file has, mode
  // 0600 less the umask, open for reading and writing.
  virtual Status make_temp(char* path_template, int& fd) = 0;
  virtual Status fstat(int fd, FileInfo& info) = 0;
  // Reads at most buf.size() bytes at the file's position; got 0 at the end.
  // An interrupted read fails with EINTR, as does copy_range, so that the
  // caller can look at its stop flag; neither retries by itself.
  virtual Status read(int fd, std::span<char> buf, size_t& got) = 0;
  // Writes all of data at the file's position, retrying short writes.
  virtual Status write(int fd, std::string_view data) = 0;
  // copy_file_range from the position of from to that of to, at most max
  // bytes: moved 0 at the end. Fails like read or write, or, where the
  // kernel cannot copy between the two, with EXDEV, EINVAL or EOPNOTSUPP.
  virtual Status copy_range(int from, int to, size_t max, size_t& moved) = 0;
  // lseek: the position whence (SEEK_SET, SEEK_END, SEEK_DATA, SEEK_HOLE)
  // and offset give, into at. SEEK_DATA and SEEK_HOLE at or past the end fail
  // ENXIO; a file system that tells no holes shows all of a file as data.
  virtual Status seek(int fd, int64_t offset, int whence, int64_t& at) = 0;
  // ftruncate: the file's size; what a longer size adds is a hole.
  virtual Status set_size(int fd, int64_t size) = 0;
  // Starts writing the range out to the disk (len 0: to the end); not waited for.
  virtual void start_writeback(int fd, int64_t offset, int64_t len) = 0;
  // fdatasync, or with full fsync.
  virtual Status sync(int fd, bool full) = 0;
  // fdatasync of each of fds, its own status into out (as long as fds):
  // one after another unless a file system issues them at once.
  virtual void sync_each(std::span<const int> fds, std::span<Status> out);
  // Releases the descriptor, even when the close fails.
  virtual Status close(int fd) = 0;
  // The modification time; the access time is left as it is.
  virtual Status set_times(int fd, const timespec& mtime) = 0;
  // The modification time of path (links followed), the access time set to
  // now with it: some FUSE file systems (fusefat) ignore a change that
  // leaves the access time out. Unsupported (ENOTSUP) unless a file system has it.
  virtual Status set_times_at(const char* path, const timespec& mtime);
  // fchown; -1 for a field leaves it as it is.
  virtual Status set_owner(int fd, uid_t uid, gid_t gid) = 0;
  virtual Status set_mode(int fd, mode_t mode) = 0;
  // The process's file mode creation mask.
  virtual mode_t umask() = 0;
  // The names of path's extended attributes, each ending in a NUL (llistxattr).
  virtual Status list_xattrs(const char* path, std::span<char> names, size_t& len) = 0;
  virtual Status get_xattr(const char* path, const char* name, std::span<char> value,
                           size_t& len) = 0;
  virtual Status set_xattr(int fd, const char* name, std::string_view value) = 0;
  virtual Status rename(const char* from, const char* to, RenameMode mode) = 0;
  virtual Status link(const char* from, const char* to) = 0;
  virtual Status remove(const char* path) = 0;
  virtual Status make_directory(const char* path, mode_t mode) = 0;
  // Syncs the directory that holds path, so that a rename in it is on disk.
  virtual Status sync_directory_of(const char* path) = 0;
  virtual Identity identity() = 0;
  // Whether the file system that holds path keeps each file's own owner and
  // group; FAT, exFAT, NTFS, FUSE and SMB shares show every file with the
  // owner their mount gives, whoever made it.
  virtual bool keeps_owners(const char* path) = 0;
  // Whether path lies on a network or FUSE file system (NFS, SMB/CIFS, FUSE,
  // 9p and the like), whose status this machine may answer from its own
  // attribute cache for a while after an edit on another client. False
  // unless a file system says so.
  virtual bool on_share(const char* path);
  // Calls visit with each name in the directory dir but "." and "..", in no
  // order. Unsupported (ENOTSUP) unless a file system has it.
  virtual Status list_directory(const char* dir, const std::function<void(const char*)>& visit);
  // The time now on the clock file times are stamped by (CLOCK_REALTIME_COARSE).
  virtual timespec now();
  // The status of an open file as the file system itself has it, not as
  // this machine's attribute cache remembers it (statx AT_STATX_FORCE_SYNC);
  // fstat unless a file system has it.
  virtual Status fstat_fresh(int fd, FileInfo& info);
  // Tells the kernel the file will be read once from start to end
  // (posix_fadvise sequential), so it reads ahead further; a hint only.
  virtual void advise_sequential(int fd);
};

// A descriptor of a FileSystem, closed through it when it goes out of scope.
class FileHandle {
 public:
  FileHandle() = default;
  FileHandle(FileSystem* fs, int fd) : fs_(fs), fd_(fd) {}
  ~FileHandle() { close(); }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  FileHandle(FileHandle&& other) noexcept : fs_(other.fs_), fd_(other.fd_) { other.fd_ = -1; }
  FileHandle& operator=(FileHandle&& other) noexcept;

  int get() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  // Closes the descriptor (closing none does nothing); the close's own status.
  Status close();

 private:
  FileSystem* fs_ = nullptr;
  int fd_ = -1;
};

#endif  // TWINFOLD_OS_FILE_SYSTEM_H_
