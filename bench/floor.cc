// floor: the least a run over a control file can cost, without a screen.
// For every line it makes the system calls the work itself needs (open both
// files, one fstat each for stamp and size, close them) and writes the
// settled control file the same way: lines "%-50s %-50s %s %10lld\n" with
// CR LF ends into rqx.rqx, synced, renamed over the control file, directory
// synced. A pair that is not in step is carried over unchanged, unless
// --copy: then the newer file (or the only one) is copied over the other in
// place in 16384-byte blocks and given its stamp; --sync adds an fdatasync
// per copy. With --durable instead, each copy is written into a temporary
// file beside its target and kept open; every 1024 copies (and at the end)
// their fdatasyncs are issued 16 at a time, then they are renamed in order;
// each directory that took one is synced once before the control file is
// replaced: the least a durable pair tool can do.
// usage: floor [--copy [--sync | --durable]] CONTROL_FILE
#include <fcntl.h>
#include <linux/limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "os/fd.h"

namespace {

constexpr const char* kWorkName = "rqx.rqx";
constexpr size_t kBlock = 65536;
constexpr size_t kLineSize = 2 * PATH_MAX + 128;
constexpr size_t kCopyBlock = 16384;
constexpr int kKeySize = 80;  // 19 characters, room for any int fields

bool copy_mode = false;
bool sync_copies = false;
bool durable = false;

// A durable copy written and waiting for its sync and rename.
struct Pending {
  int fd;
  std::string temp;
  std::string target;
};
constexpr size_t kPendingMost = 1024;
constexpr int kSyncsAtOnce = 16;
std::vector<Pending> pending;
std::set<std::string> synced_dirs;  // each directory that took a copy

unsigned char in_buf[kBlock];
unsigned char out_buf[kBlock];
size_t out_len = 0;
bool out_failed = false;
int work_fd = -1;
char line[kLineSize];
size_t line_len = 0;
char settled[kLineSize];
char path_a[PATH_MAX];
char path_b[PATH_MAX];
char io_area[kCopyBlock];

// The work file's bytes: a carriage return before every line feed.
void put(std::string_view text) {
  for (char c : text) {
    if (out_len + 2 > sizeof out_buf) {
      if (!write_all(work_fd, {reinterpret_cast<char*>(out_buf), out_len}).ok()) out_failed = true;
      out_len = 0;
    }
    if (c == '\n') out_buf[out_len++] = '\r';
    out_buf[out_len++] = static_cast<unsigned char>(c);
  }
}

// The stamp text of a modification time: local time, seconds rounded down to even.
void floor_stamp_text(time_t t, char* key) {
  struct tm tm = {};
  localtime_r(&t, &tm);
  std::snprintf(key, kKeySize, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec / 2 * 2);
}

// The word of text starting at *pos, into out; *pos moves past it and the spaces after it.
bool floor_take_word(std::string_view text, size_t* pos, char* out) {
  size_t start = *pos;
  while (*pos < text.size() && text[*pos] != ' ') ++*pos;
  size_t n = *pos - start;
  if (n >= PATH_MAX) return false;
  std::memcpy(out, text.data() + start, n);
  out[n] = '\0';
  while (*pos < text.size() && text[*pos] == ' ') ++*pos;
  return true;
}

struct Side {
  Fd fd;
  struct stat st = {};
  bool present = false;
  char key[kKeySize] = {};
};

void floor_open_side(const char* path, Side& s) {
  s.fd = Fd(::open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
  s.present = s.fd.is_open() && ::fstat(s.fd.get(), &s.st) == 0 && S_ISREG(s.st.st_mode);
  if (s.present) floor_stamp_text(s.st.st_mtim.tv_sec, s.key);
}

// Writes the rest of source into fd; false when a write fails.
bool floor_write_from(int fd, const Side& source) {
  for (;;) {
    ssize_t n = ::read(source.fd.get(), io_area, sizeof io_area);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;
    if (!write_all(fd, {io_area, static_cast<size_t>(n)}).ok()) return false;
  }
}

// Gives fd source's modification time, rounded down to even seconds.
void floor_stamp_from(int fd, const Side& source) {
  struct timespec times[2] = {};
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = source.st.st_mtim.tv_sec / 2 * 2;
  ::futimens(fd, times);
}

// Rewrites the file at target_path from source, in place, with source's stamp.
bool floor_copy_in_place(const char* target_path, Side& target, const Side& source) {
  target.fd.close();
  Fd out(::open(target_path, O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0666));
  if (!out.is_open()) return false;
  if (!floor_write_from(out.get(), source)) return false;
  if (sync_copies && ::fdatasync(out.get()) != 0) return false;
  floor_stamp_from(out.get(), source);
  return out.close();
}

// The directory part of path ("." for none).
std::string floor_dir_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Writes source into a new temporary file beside target_path, with
// source's stamp, and leaves it open for floor_commit_pending.
bool floor_copy_durable(const char* target_path, Side& target, const Side& source) {
  target.fd.close();
  const std::string path = target_path;
  const size_t slash = path.rfind('/');
  const size_t base = slash == std::string::npos ? 0 : slash + 1;
  std::string temp = path.substr(0, base) + "." + path.substr(base) + ".floor-XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  if (!floor_write_from(fd, source)) {
    ::close(fd);
    ::unlink(temp.c_str());
    return false;
  }
  floor_stamp_from(fd, source);
  pending.push_back({fd, std::move(temp), path});
  return true;
}

// The waiting copies synced kSyncsAtOnce at a time, then renamed in order.
void floor_commit_pending() {
  std::atomic<size_t> next{0};
  std::vector<char> ok(pending.size(), 0);
  const auto work = [&] {
    for (size_t i = next++; i < pending.size(); i = next++) ok[i] = ::fdatasync(pending[i].fd) == 0;
  };
  std::vector<std::thread> threads;
  for (int t = 1; t < kSyncsAtOnce; ++t) threads.emplace_back(work);
  work();
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < pending.size(); ++i) {
    ::close(pending[i].fd);
    if (ok[i] && ::rename(pending[i].temp.c_str(), pending[i].target.c_str()) == 0) {
      synced_dirs.insert(floor_dir_of(pending[i].target));
    } else {
      ::unlink(pending[i].temp.c_str());
    }
  }
  pending.clear();
}

bool floor_copy(const char* target_path, Side& target, const Side& source) {
  if (!durable) return floor_copy_in_place(target_path, target, source);
  if (!floor_copy_durable(target_path, target, source)) return false;
  if (pending.size() >= kPendingMost) floor_commit_pending();
  return true;
}

void floor_settled_line(const char* key, int64_t size) {
  int n = std::snprintf(settled, sizeof settled, "%-50s %-50s %s %10" PRId64 "\n", path_a, path_b,
                        key, size);
  if (n > 0 && static_cast<size_t>(n) < sizeof settled) {
    put({settled, static_cast<size_t>(n)});
  } else {
    put({line, line_len});
  }
}

// One control line (with its line feed when it had one): inspect, decide, write.
void floor_one_line() {
  std::string_view text(line, line_len);
  std::string_view fields = text.substr(0, text.find('\n'));
  size_t pos = 0;
  if (!floor_take_word(fields, &pos, path_a) || !floor_take_word(fields, &pos, path_b)) {
    put(text);
    return;
  }
  Side a, b;
  floor_open_side(path_a, a);
  floor_open_side(path_b, b);
  const bool in_step =
      a.present && b.present && std::strcmp(a.key, b.key) == 0 && a.st.st_size == b.st.st_size;
  if (in_step) {
    a.fd.close();
    b.fd.close();
    floor_settled_line(b.key, b.st.st_size);
    return;
  }
  if (copy_mode && (a.present || b.present)) {
    const bool to_a = !a.present || (b.present && std::strcmp(b.key, a.key) > 0);
    const bool to_b = !b.present || (a.present && std::strcmp(a.key, b.key) > 0);
    if (to_a && floor_copy(path_a, a, b)) {
      floor_settled_line(b.key, b.st.st_size);
      return;
    }
    if (to_b && floor_copy(path_b, b, a)) {
      floor_settled_line(a.key, a.st.st_size);
      return;
    }
  }
  put(text);  // not settled: carried over as read
}

bool floor_sync_directory(const char* path) {
  char dir[PATH_MAX];
  std::snprintf(dir, sizeof dir, "%s", path);
  char* slash = std::strrchr(dir, '/');
  if (slash == nullptr) {
    std::snprintf(dir, sizeof dir, ".");
  } else if (slash == dir) {
    slash[1] = '\0';
  } else {
    *slash = '\0';
  }
  Fd fd(::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd.is_open() && ::fsync(fd.get()) == 0;
}

// Reads the control file under the text conventions (carriage returns
// dropped, Ctrl-Z ends the text, a line feed ends a line), one line at a time.
bool floor_read_lines(int control_fd, const char* control_path) {
  bool ended = false;
  while (!ended) {
    ssize_t n = ::read(control_fd, in_buf, sizeof in_buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::perror(control_path);
      return false;
    }
    if (n == 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      const unsigned char c = in_buf[i];
      if (c == '\r') continue;
      if (c == 0x1A) {
        ended = true;
        break;
      }
      line[line_len++] = static_cast<char>(c);
      if (c == '\n' || line_len == sizeof line - 1) {
        floor_one_line();
        line_len = 0;
      }
    }
  }
  if (line_len > 0) floor_one_line();
  return true;
}

// The work file flushed, synced, closed and renamed over the control file.
bool floor_replace_control(Fd& work, const char* control_path) {
  floor_commit_pending();
  for (const std::string& dir : synced_dirs) {
    Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d.is_open()) ::fsync(d.get());
  }
  if (out_len > 0 && !write_all(work_fd, {reinterpret_cast<char*>(out_buf), out_len}).ok()) {
    out_failed = true;
  }
  if (out_failed || ::fsync(work_fd) != 0 || !work.close()) {
    std::perror(kWorkName);
    return false;
  }
  if (::rename(kWorkName, control_path) != 0) {
    std::perror(control_path);
    return false;
  }
  floor_sync_directory(control_path);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int arg = 1;
  for (; arg < argc && argv[arg][0] == '-'; ++arg) {
    if (std::strcmp(argv[arg], "--copy") == 0) {
      copy_mode = true;
    } else if (std::strcmp(argv[arg], "--sync") == 0) {
      sync_copies = true;
    } else if (std::strcmp(argv[arg], "--durable") == 0) {
      durable = true;
    } else {
      break;
    }
  }
  if (arg + 1 != argc) {
    write_all(2, "usage: floor [--copy [--sync | --durable]] CONTROL_FILE\n");
    return 2;
  }
  const char* control_path = argv[arg];
  Fd control(::open(control_path, O_RDONLY | O_NOCTTY | O_CLOEXEC));
  if (!control.is_open()) {
    std::perror(control_path);
    return 2;
  }
  Fd work(::open(kWorkName, O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0666));
  if (!work.is_open()) {
    std::perror(kWorkName);
    return 2;
  }
  work_fd = work.get();
  if (!floor_read_lines(control.get(), control_path)) return 2;
  return floor_replace_control(work, control_path) ? 0 : 2;
}
