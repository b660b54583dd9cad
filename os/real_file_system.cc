/*
 * Carries out the file system interface with Linux system calls. Methods that return a Status pair
 * a short word for the step with the errno of the failed call, while the mount queries fall back
 * to a default answer. Methods that fill a FileInfo clear it first and convert through
 * file_info_of, so a failure leaves nothing old in it. Descriptors go out as plain numbers that
 * the caller must close, with -1 for none. The one shared state is the pool of sync_each, made on
 * first use and guarded by its mutex.
 */
#include "os/real_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <libgen.h>
#include <linux/capability.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "os/files.h"

namespace {

// The system call is written inside the argument, so it has finished when errno is read here.
// Another call placed between the two could overwrite errno.
Status failed_or_ok(bool failed, const char* what) {
  return failed ? status_failed(what, errno) : status_ok();
}

// Whether the effective capability set holds CAP_CHOWN; root's answer where
// the kernel does not tell.
bool may_chown(uid_t euid) {
  // Process id 0 asks about the calling thread.
  __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  // Version 3 spreads the capabilities over two 32-bit words, so the kernel fills two elements.
  // CAP_CHOWN is number 0, thus bit 0 of the first.
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return euid == 0;
  return (data[CAP_TO_INDEX(CAP_CHOWN)].effective & CAP_TO_MASK(CAP_CHOWN)) != 0;
}

// The supplementary groups, however many there are, of which id keeps the
// first 64 and says whether that was all.
void fill_groups(Identity& id) {
  // A size of 0 only asks for the count. With no groups, or on a failure, id stays as it came.
  const int count = ::getgroups(0, nullptr);
  if (count <= 0) return;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  // The set may have changed since it was counted. If it grew, this call fails rather than giving
  // a part, and id is again left alone.
  const int got = ::getgroups(count, groups.data());
  if (got <= 0) return;
  id.group_count = std::min(got, static_cast<int>(std::size(id.groups)));
  // With 70 groups and room for 64, group_count becomes 64 and all_groups false.
  id.all_groups = got == id.group_count;
  std::copy_n(groups.begin(), id.group_count, id.groups);
}

}  // namespace

Status RealFileSystem::stat(const char* path, FileInfo& info, bool follow) {
  info = FileInfo();
  struct stat st;
  // lstat describes the link itself, so a dangling link succeeds there and fails with ENOENT when
  // followed.
  const int rc = follow ? ::stat(path, &st) : ::lstat(path, &st);
  if (rc != 0) return status_failed("status", errno);
  info = file_info_of(st);
  return status_ok();
}

namespace {
// The status of fd, just opened, into info; on a failure fd is closed and -1.
Status status_of_opened(int& fd, FileInfo& info) {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    // Saved first, because close may set errno itself.
    const int err = errno;
    ::close(fd);
    fd = -1;
    return status_failed("status", err);
  }
  info = file_info_of(st);
  return status_ok();
}
}  // namespace

// O_PATH: the descriptor is for lookups only; no read permission is needed
// and nothing of the directory is read.
Status RealFileSystem::open_directory(const char* path, int& fd, FileInfo& info) {
  info = FileInfo();
  fd = ::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return status_failed("directory", errno);
  return status_of_opened(fd, info);
}

Status RealFileSystem::stat_at(int dirfd, const char* name, FileInfo& info) {
  info = FileInfo();
  struct stat st;
  // Flags of 0 follow a link in the last component, as stat does by default. A relative name is
  // looked up from dirfd, an absolute one ignores it.
  if (::fstatat(dirfd, name, &st, 0) != 0) return status_failed("status", errno);
  info = file_info_of(st);
  return status_ok();
}

Status RealFileSystem::open_read(const char* path, int& fd, FileInfo& info) {
  info = FileInfo();
  // O_NONBLOCK: a FIFO without a writer must not stall the run.
  fd = ::open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return status_failed("open", errno);
  // The type is asked of the open descriptor, not of the path beforehand, so the answer holds for
  // the file opened even if the path is replaced meanwhile.
  const Status asked = status_of_opened(fd, info);
  if (!asked.ok()) return asked;
  // Not a regular file: the caller gets an ok status, fd -1 and an info whose mode still tells the
  // type.
  if (!info.present) {
    ::close(fd);
    fd = -1;
  }
  return status_ok();
}

Status RealFileSystem::check_writable(const char* path) {
  // AT_EACCESS: the effective ids, as for the directory below.
  return failed_or_ok(::faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) != 0, "access");
}

Status RealFileSystem::check_directory_writable(const char* dir) {
  // AT_EACCESS: the effective ids are the ones a later create is checked against.
  return failed_or_ok(::faccessat(AT_FDCWD, dir, W_OK | X_OK, AT_EACCESS) != 0, "access");
}

// out must have room for PATH_MAX bytes, as realpath is not told its size. Every component must
// exist, the last included.
Status RealFileSystem::real_path(const char* path, char* out) {
  return failed_or_ok(::realpath(path, out) == nullptr, "real path");
}

Status RealFileSystem::make_temp(char* path_template, int& fd) {
  // Replaces the six trailing X's in the caller's buffer, so path_template must be writable and
  // holds the created name afterwards.
  fd = ::mkostemp(path_template, O_CLOEXEC);
  return failed_or_ok(fd < 0, "temporary file");
}

Status RealFileSystem::fstat(int fd, FileInfo& info) {
  info = FileInfo();
  struct stat st;
  if (::fstat(fd, &st) != 0) return status_failed("status", errno);
  info = file_info_of(st);
  return status_ok();
}

// May give fewer bytes than asked for. An ok status with got at 0 means the end of the file,
// provided buf is not empty.
Status RealFileSystem::read(int fd, std::span<char> buf, size_t& got) {
  got = 0;
  const ssize_t n = ::read(fd, buf.data(), buf.size());
  if (n < 0) return status_failed("read", errno);
  got = static_cast<size_t>(n);
  return status_ok();
}

Status RealFileSystem::write(int fd, std::string_view data) {
  // One call may take only part: if 4 of 10 bytes go, the next round offers the other 6.
  // Interruptions are retried here, so success means all was taken; after a failure some of it may
  // be written.
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return status_failed("write", errno);
    }
    // A write that takes nothing would be retried for ever.
    if (n == 0) return status_failed("write", ENOSPC);
    data.remove_prefix(static_cast<size_t>(n));
  }
  return status_ok();
}

Status RealFileSystem::copy_range(int from, int to, size_t max, size_t& moved) {
  moved = 0;
  // The null offsets make both descriptors' own positions the start and move them along, so
  // repeated calls continue. It may move less than max, and 0 means the source has no more.
  const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, max, 0);
  if (n < 0) return status_failed("copy", errno);
  moved = static_cast<size_t>(n);
  return status_ok();
}

Status RealFileSystem::seek(int fd, int64_t offset, int whence, int64_t& at) {
  at = ::lseek(fd, offset, whence);
  return failed_or_ok(at < 0, "seek");
}

Status RealFileSystem::set_size(int fd, int64_t size) {
  return failed_or_ok(::ftruncate(fd, size) != 0, "write");
}

void RealFileSystem::start_writeback(int fd, int64_t offset, int64_t len) {
  ::sync_file_range(fd, offset, len, SYNC_FILE_RANGE_WRITE);
}

Status RealFileSystem::sync(int fd, bool full) {
  // fdatasync leaves out metadata that is not needed to read the data back, such as the
  // modification time; fsync writes that too.
  return failed_or_ok((full ? ::fsync(fd) : ::fdatasync(fd)) != 0, "sync");
}

void RealFileSystem::sync_each(std::span<const int> fds, std::span<Status> out) {
  // Goes by the shorter span; entries beyond it in the longer one are left alone.
  const size_t count = std::min(fds.size(), out.size());
  // Held for the whole batch, so a second caller waits until the first one's syncs are done.
  const std::lock_guard<std::mutex> lock(sync_mutex_);
  if (!sync_pool_) sync_pool_ = std::make_unique<WorkPool>(kSyncsAtOnce - 1);
  sync_pool_->for_each(static_cast<int>(count), [&](int i) {
    const auto at = static_cast<size_t>(i);
    // Each index writes its own slot, so the results need no lock among the workers.
    out[at] = sync(fds[at], false);
  });
}

Status RealFileSystem::close(int fd) {
  // Never retried: Linux releases the descriptor even when close fails.
  return failed_or_ok(::close(fd) != 0, "close");
}

Status RealFileSystem::set_times(int fd, const timespec& mtime) {
  // The access time is left as it is; set_times_at sets it to the present instead.
  const timespec times[2] = {{0, UTIME_OMIT}, mtime};
  return failed_or_ok(::futimens(fd, times) != 0, "times");
}

Status RealFileSystem::set_times_at(const char* path, const timespec& mtime) {
  const timespec times[2] = {{0, UTIME_NOW}, mtime};
  return failed_or_ok(::utimensat(AT_FDCWD, path, times, 0) != 0, "times");
}

void RealFileSystem::advise_sequential(int fd) {
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

Status RealFileSystem::set_owner(int fd, uid_t uid, gid_t gid) {
  return failed_or_ok(::fchown(fd, uid, gid) != 0, "owner");
}

Status RealFileSystem::set_mode(int fd, mode_t mode) {
  return failed_or_ok(::fchmod(fd, mode) != 0, "mode");
}

mode_t RealFileSystem::umask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

Status RealFileSystem::list_xattrs(const char* path, std::span<char> names, size_t& len) {
  len = 0;
  // Reads the link's own attributes, not its target's. The names come one after another, each
  // ended by a null byte. An empty span only asks for the length needed, and one too small fails
  // with ERANGE.
  const ssize_t n = ::llistxattr(path, names.data(), names.size());
  if (n < 0) return status_failed("attributes", errno);
  len = static_cast<size_t>(n);
  return status_ok();
}

Status RealFileSystem::get_xattr(const char* path, const char* name, std::span<char> value,
                                 size_t& len) {
  len = 0;
  // As with the list, a link is not followed and an empty span asks for the length alone.
  const ssize_t n = ::lgetxattr(path, name, value.data(), value.size());
  if (n < 0) return status_failed("attributes", errno);
  len = static_cast<size_t>(n);
  return status_ok();
}

Status RealFileSystem::set_xattr(int fd, const char* name, std::string_view value) {
  // Flags of 0 create the attribute or replace its value.
  return failed_or_ok(::fsetxattr(fd, name, value.data(), value.size(), 0) != 0, "attributes");
}

Status RealFileSystem::rename(const char* from, const char* to, RenameMode mode) {
  int rc = 0;
  switch (mode) {
    case RenameMode::kReplace:
      rc = ::rename(from, to);
      break;
    case RenameMode::kNoReplace:
      // An existing target fails with EEXIST in the same step as the rename, leaving no gap as a
      // check beforehand would.
      rc = ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
      break;
    case RenameMode::kExchange:
      // Swaps the two names in one step, so both must exist.
      rc = ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCHANGE);
      break;
  }
  return failed_or_ok(rc != 0, "rename");
}

Status RealFileSystem::link(const char* from, const char* to) {
  return failed_or_ok(::link(from, to) != 0, "link");
}

Status RealFileSystem::remove(const char* path) {
  // unlink takes the name away, of a link itself rather than its target, and refuses directories.
  return failed_or_ok(::unlink(path) != 0, "remove");
}

Status RealFileSystem::make_directory(const char* path, mode_t mode) {
  // The process's umask takes bits away from mode.
  return failed_or_ok(::mkdir(path, mode) != 0, "directory");
}

Status RealFileSystem::sync_directory_of(const char* path) {
  std::string copy = path;  // dirname writes into its argument
  // For "a/b" this opens "a", for a bare "b" it opens ".". The entry itself need not exist, so
  // this also works after a removal.
  const int fd = ::open(::dirname(copy.data()), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return status_failed("sync", errno);
  // Made before the close, so that close cannot change the errno it reports.
  const Status status = failed_or_ok(::fsync(fd) != 0, "sync");
  ::close(fd);
  return status;
}

Identity RealFileSystem::identity() {
  Identity id;
  // The effective ids, matching the ids that the access checks above use.
  id.uid = ::geteuid();
  id.gid = ::getegid();
  id.may_chown = may_chown(id.uid);
  fill_groups(id);
  return id;
}

bool RealFileSystem::keeps_owners(const char* path) {
  // File systems that show every file with the owner their mount gives:
  // FAT, exFAT, NTFS (ntfs-3g through FUSE, ntfs3), FUSE, SMB and CIFS.
  constexpr unsigned long kOwnerless[] = {0x4d44,     0x2011bab0, 0x5346544e, 0x7366746e,
                                          0x65735546, 0xff534d42, 0xfe534d42, 0x517b};
  char dir[PATH_MAX];
  std::snprintf(dir, sizeof dir, "%s", path);
  struct statfs fs;
  // Asks about the containing directory, so path need not exist yet. If the query fails, owners
  // are taken to be kept.
  if (::statfs(dirname(dir), &fs) != 0) return true;
  // Where f_type is a signed type, a value with the top bit set may arrive sign-extended:
  // 0xffffffffff534d42 becomes 0xff534d42, which then matches the table.
  const auto type = static_cast<unsigned long>(fs.f_type) & 0xffffffffUL;
  return std::find(std::begin(kOwnerless), std::end(kOwnerless), type) == std::end(kOwnerless);
}

bool RealFileSystem::on_share(const char* path) {
  // NFS, SMB and SMB2, CIFS, FUSE, 9p, AFS (two), Ceph, Coda, NCP, Lustre, GlusterFS is FUSE.
  constexpr unsigned long kShares[] = {0x6969,     0x517b,     0xfe534d42, 0xff534d42,
                                       0x65735546, 0x01021997, 0x5346414f, 0x6b414653,
                                       0x00c36400, 0x73757245, 0x564c,     0x0bd00bd0};
  struct statfs fs;
  // Asks about path itself, not its directory. A failed query counts as not being on a share.
  if (::statfs(path, &fs) != 0) return false;
  const auto type = static_cast<unsigned long>(fs.f_type) & 0xffffffffUL;
  return std::find(std::begin(kShares), std::end(kShares), type) != std::end(kShares);
}

Status RealFileSystem::fstat_fresh(int fd, FileInfo& info) {
  info = FileInfo();
  struct statx sx;
  // AT_EMPTY_PATH with an empty name means fd itself. AT_STATX_FORCE_SYNC makes a network file
  // system ask its server instead of answering from cached attributes.
  if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_BASIC_STATS, &sx) != 0) {
    // A kernel without statx still gets an answer, though possibly a cached one.
    if (errno == ENOSYS) return fstat(fd, info);
    return status_failed("status", errno);
  }
  struct stat st {};
  // statx gives the device as two numbers; joined, they compare with a device from an ordinary
  // stat.
  st.st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  st.st_ino = sx.stx_ino;
  st.st_size = static_cast<off_t>(sx.stx_size);
  st.st_mode = sx.stx_mode;
  st.st_uid = sx.stx_uid;
  st.st_gid = sx.stx_gid;
  st.st_mtim = {sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec};
  st.st_ctim = {sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec};
  info = file_info_of(st);
  return status_ok();
}

Status RealFileSystem::list_directory(const char* dir,
                                      const std::function<void(const char*)>& visit) {
  DIR* d = ::opendir(dir);
  if (d == nullptr) return status_failed("directory", errno);
  // readdir returns null both at the end and on an error, and only errno tells them apart, so it
  // must be 0 before each call.
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    // The name lies in the directory stream's buffer and may be overwritten by the next readdir,
    // so visit must copy what it keeps.
    if (name != "." && name != "..") visit(e->d_name);
    // visit may have left an errno of its own, which would otherwise turn a normal end into a
    // failure.
    errno = 0;
  }
  // Taken before closedir, which may change errno. After a failure, the entries read so far have
  // already been visited.
  const int err = errno;
  ::closedir(d);
  return err == 0 ? status_ok() : status_failed("directory", err);
}
