// faultfs: one directory passed through FUSE to a mount point, with faults a
// share can have: a latency before every operation, reads that fail with EIO
// past an offset, renames that fail, and no rename flags or hard links.
//
//   faultfs SOURCE MOUNTPOINT [-f] [-o FUSE-OPTIONS]
//           [--latency-us=N] [--eio-after=BYTES --eio-name=NAME]
//           [--rename-fails=NAME] [--fsyncdir-fails=NAME]
//           [--no-rename-flags] [--no-links]
//           [--stats=FILE]
//
// --latency-us=N     every operation waits N microseconds first
// --eio-after=BYTES  in files whose basename is NAME (--eio-name) no byte
//                    from BYTES on can be read: a read reaching past BYTES
//                    returns the bytes before it, one starting there fails
//                    with EIO, like a medium error (earlier bytes read fine)
// --rename-fails=NAME  a rename onto a name whose basename is NAME fails with EIO
// --fsyncdir-fails=NAME  a sync of a directory whose basename is NAME fails with EIO
// --no-rename-flags  renameat2 with any flag fails with EINVAL
// --no-links         link fails with EPERM
// --stats=FILE       at unmount, FILE gets the most status queries (getattr)
//                    that were under way at once: 1 for a program that asks
//                    one after another; then, after a space, how many there
//                    were; then how many reads came from a program's main
//                    thread (the one whose thread id is its process id)
#define FUSE_USE_VERSION 31

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <string_view>

namespace {

struct Options {
  unsigned long latency_us = 0;
  long long eio_after = -1;  // -1: no read fails
  char* eio_name = nullptr;
  char* rename_fails = nullptr;
  char* fsyncdir_fails = nullptr;
  char* stats = nullptr;
  int no_rename_flags = 0;
  int no_links = 0;
  char* source = nullptr;
};
Options options;
int source_fd = -1;                // the directory passed through
std::atomic<int> getattr_now{0};   // status queries under way
std::atomic<int> getattr_most{0};  // and the most there ever were
std::atomic<long> getattr_all{0};  // and how many there were
std::atomic<long> main_reads{0};   // reads from a program's main thread

constexpr fuse_opt kOptionSpecs[] = {
    {"--latency-us=%lu", offsetof(Options, latency_us), 0},
    {"--eio-after=%lld", offsetof(Options, eio_after), 0},
    {"--eio-name=%s", offsetof(Options, eio_name), 0},
    {"--rename-fails=%s", offsetof(Options, rename_fails), 0},
    {"--fsyncdir-fails=%s", offsetof(Options, fsyncdir_fails), 0},
    {"--stats=%s", offsetof(Options, stats), 0},
    {"--no-rename-flags", offsetof(Options, no_rename_flags), 1},
    {"--no-links", offsetof(Options, no_links), 1},
    FUSE_OPT_END,
};

// The first argument that is not an option is the source; the rest go to FUSE.
int take_source(void*, const char* arg, int key, fuse_args*) {
  if (key != FUSE_OPT_KEY_NONOPT || options.source != nullptr) return 1;
  options.source = strdup(arg);
  return 0;
}

// Waits the latency: called first by every operation.
void delay() {
  if (options.latency_us == 0) return;
  timespec t{static_cast<time_t>(options.latency_us / 1000000),
             static_cast<long>(options.latency_us % 1000000) * 1000};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

// FUSE's "/a/b" as a path relative to the source directory.
const char* rel(const char* path) {
  return path[1] == '\0' ? "." : path + 1;
}

int result(int r) {
  return r < 0 ? -errno : 0;
}

bool basename_is(const char* path, const char* name) {
  const std::string_view p = path;
  return name != nullptr && p.substr(p.rfind('/') + 1) == name;
}

bool reads_fail(const char* path) {
  return options.eio_after >= 0 && basename_is(path, options.eio_name);
}

void ff_destroy(void*) {
  if (options.stats == nullptr) return;
  FILE* f = fopen(options.stats, "w");
  if (f == nullptr) return;
  fprintf(f, "%d %ld %ld\n", getattr_most.load(), getattr_all.load(), main_reads.load());
  fclose(f);
}

void* ff_init(fuse_conn_info*, fuse_config* cfg) {
  cfg->use_ino = 1;      // the source's inode numbers: links and same-file checks hold
  cfg->hard_remove = 1;  // an open file unlinked goes, not renamed to .fuse_hidden*
  return nullptr;
}

int ff_getattr(const char* path, struct stat* st, fuse_file_info* fi) {
  ++getattr_all;
  const int now = ++getattr_now;
  for (int most = getattr_most; now > most && !getattr_most.compare_exchange_weak(most, now);) {
  }
  delay();
  const int r = fi != nullptr ? result(fstat(static_cast<int>(fi->fh), st))
                              : result(fstatat(source_fd, rel(path), st, AT_SYMLINK_NOFOLLOW));
  --getattr_now;
  return r;
}

int ff_readlink(const char* path, char* buf, size_t size) {
  delay();
  const ssize_t n = readlinkat(source_fd, rel(path), buf, size - 1);
  if (n < 0) return -errno;
  buf[n] = '\0';
  return 0;
}

int ff_mkdir(const char* path, mode_t mode) {
  delay();
  return result(mkdirat(source_fd, rel(path), mode));
}

int ff_unlink(const char* path) {
  delay();
  return result(unlinkat(source_fd, rel(path), 0));
}

int ff_rmdir(const char* path) {
  delay();
  return result(unlinkat(source_fd, rel(path), AT_REMOVEDIR));
}

int ff_symlink(const char* target, const char* path) {
  delay();
  return result(symlinkat(target, source_fd, rel(path)));
}

int ff_rename(const char* from, const char* to, unsigned int flags) {
  delay();
  // Flags the source's file system would carry out; any other is refused as unknown.
  if ((options.no_rename_flags != 0 && flags != 0) ||
      (flags & ~static_cast<unsigned>(RENAME_NOREPLACE | RENAME_EXCHANGE)) != 0)
    return -EINVAL;
  if (basename_is(to, options.rename_fails)) return -EIO;
  return result(renameat2(source_fd, rel(from), source_fd, rel(to), flags));
}

int ff_link(const char* from, const char* to) {
  delay();
  if (options.no_links != 0) return -EPERM;
  return result(linkat(source_fd, rel(from), source_fd, rel(to), 0));
}

int ff_chmod(const char* path, mode_t mode, fuse_file_info* fi) {
  delay();
  if (fi != nullptr) return result(fchmod(static_cast<int>(fi->fh), mode));
  return result(fchmodat(source_fd, rel(path), mode, 0));
}

int ff_chown(const char* path, uid_t uid, gid_t gid, fuse_file_info* fi) {
  delay();
  if (fi != nullptr) return result(fchown(static_cast<int>(fi->fh), uid, gid));
  return result(fchownat(source_fd, rel(path), uid, gid, AT_SYMLINK_NOFOLLOW));
}

int ff_truncate(const char* path, off_t size, fuse_file_info* fi) {
  delay();
  if (fi != nullptr) return result(ftruncate(static_cast<int>(fi->fh), size));
  const int fd = openat(source_fd, rel(path), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return -errno;
  const int r = result(ftruncate(fd, size));
  close(fd);
  return r;
}

// The files whose reads fail bypass the page cache: the kernel would take a
// short read for the file's end there, and every read must reach this code.
int opened(const char* path, int fd, fuse_file_info* fi) {
  if (fd < 0) return -errno;
  fi->fh = static_cast<uint64_t>(fd);
  fi->direct_io = reads_fail(path) ? 1 : 0;
  return 0;
}

int ff_open(const char* path, fuse_file_info* fi) {
  delay();
  return opened(path, openat(source_fd, rel(path), fi->flags | O_CLOEXEC), fi);
}

int ff_create(const char* path, mode_t mode, fuse_file_info* fi) {
  delay();
  return opened(path, openat(source_fd, rel(path), fi->flags | O_CREAT | O_CLOEXEC, mode), fi);
}

// Whether thread tid is its process's main thread: its thread group is its own id.
bool main_thread(pid_t tid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(tid));
  FILE* f = fopen(path, "r");
  if (f == nullptr) return false;
  char line[256];
  long group = -1;
  while (group < 0 && fgets(line, sizeof line, f) != nullptr) {
    if (sscanf(line, "Tgid: %ld", &group) != 1) group = -1;
  }
  fclose(f);
  return group == tid;
}

int ff_read(const char* path, char* buf, size_t size, off_t offset, fuse_file_info* fi) {
  if (options.stats != nullptr && main_thread(fuse_get_context()->pid)) ++main_reads;
  delay();
  ssize_t n = pread(static_cast<int>(fi->fh), buf, size, offset);
  if (n < 0) return -errno;
  if (reads_fail(path) && offset + n > options.eio_after) {
    if (offset >= options.eio_after) return -EIO;
    n = static_cast<ssize_t>(options.eio_after - offset);
  }
  return static_cast<int>(n);
}

int ff_write(const char*, const char* buf, size_t size, off_t offset, fuse_file_info* fi) {
  delay();
  const ssize_t n = pwrite(static_cast<int>(fi->fh), buf, size, offset);
  return n < 0 ? -errno : static_cast<int>(n);
}

int ff_statfs(const char*, struct statvfs* st) {
  delay();
  return result(fstatvfs(source_fd, st));
}

// Each close(2) of the program: reported as close reports it.
int ff_flush(const char*, fuse_file_info* fi) {
  delay();
  return result(close(dup(static_cast<int>(fi->fh))));
}

int ff_release(const char*, fuse_file_info* fi) {
  delay();
  close(static_cast<int>(fi->fh));
  return 0;
}

int ff_fsync(const char*, int datasync, fuse_file_info* fi) {
  delay();
  const int fd = static_cast<int>(fi->fh);
  return result(datasync != 0 ? fdatasync(fd) : fsync(fd));
}

int ff_readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info*,
               fuse_readdir_flags) {
  delay();
  const int fd = openat(source_fd, rel(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -errno;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    const int err = errno;
    close(fd);
    return -err;
  }
  errno = 0;
  while (dirent* e = readdir(dir)) {
    struct stat st {};
    st.st_ino = e->d_ino;
    st.st_mode = static_cast<mode_t>(DTTOIF(e->d_type));
    if (fill(buf, e->d_name, &st, 0, static_cast<fuse_fill_dir_flags>(0)) != 0) break;
  }
  const int err = errno;
  closedir(dir);
  return -err;
}

int ff_fsyncdir(const char* path, int datasync, fuse_file_info*) {
  delay();
  if (basename_is(path, options.fsyncdir_fails)) return -EIO;
  const int fd = openat(source_fd, rel(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -errno;
  const int r = result(datasync != 0 ? fdatasync(fd) : fsync(fd));
  close(fd);
  return r;
}

int ff_utimens(const char* path, const timespec tv[2], fuse_file_info* fi) {
  delay();
  if (fi != nullptr) return result(futimens(static_cast<int>(fi->fh), tv));
  return result(utimensat(source_fd, rel(path), tv, AT_SYMLINK_NOFOLLOW));
}

// flock(2) of the program, held on the source file by this open of it.
int ff_flock(const char*, fuse_file_info* fi, int op) {
  delay();
  return result(flock(static_cast<int>(fi->fh), op));
}

fuse_operations operations() {
  fuse_operations ops{};
  ops.getattr = ff_getattr;
  ops.readlink = ff_readlink;
  ops.mkdir = ff_mkdir;
  ops.unlink = ff_unlink;
  ops.rmdir = ff_rmdir;
  ops.symlink = ff_symlink;
  ops.rename = ff_rename;
  ops.link = ff_link;
  ops.chmod = ff_chmod;
  ops.chown = ff_chown;
  ops.truncate = ff_truncate;
  ops.open = ff_open;
  ops.read = ff_read;
  ops.write = ff_write;
  ops.statfs = ff_statfs;
  ops.flush = ff_flush;
  ops.release = ff_release;
  ops.fsync = ff_fsync;
  ops.readdir = ff_readdir;
  ops.fsyncdir = ff_fsyncdir;
  ops.init = ff_init;
  ops.destroy = ff_destroy;
  ops.create = ff_create;
  ops.utimens = ff_utimens;
  ops.flock = ff_flock;
  return ops;
}

}  // namespace

int main(int argc, char* argv[]) {
  fuse_args args = FUSE_ARGS_INIT(argc, argv);
  if (fuse_opt_parse(&args, &options, kOptionSpecs, take_source) != 0) return 1;
  if (options.source == nullptr) {
    fprintf(stderr, "usage: %s SOURCE MOUNTPOINT [options]\n", argv[0]);
    return 1;
  }
  if ((options.eio_after >= 0) != (options.eio_name != nullptr)) {
    fprintf(stderr, "%s: --eio-after and --eio-name go together\n", argv[0]);
    return 1;
  }
  source_fd = open(options.source, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (source_fd < 0) {
    fprintf(stderr, "%s: %s: %s\n", argv[0], options.source, strerror(errno));
    return 1;
  }
  umask(0);  // the kernel has applied the caller's umask to every mode passed here
  const fuse_operations ops = operations();
  const int status = fuse_main(args.argc, args.argv, &ops, nullptr);
  fuse_opt_free_args(&args);
  return status;
}
