// folders: the data and one count of the folder case of the benchmark.
//   folders tree DIR DIRS FILES BYTES   DIR/dNNNNN/fNNNN: DIRS directories of FILES
//                                       files of BYTES pseudo-random bytes each
//   folders equal DIR N BYTES AT        DIR/a/NNNNN and DIR/b/NNNNN, N pairs of BYTES
//                                       bytes, b an hour later; equal, or different from
//                                       byte AT on (AT -1: equal); DIR/pairs.txt lists them
//   folders read RESULT COMMAND...      runs COMMAND; RESULT gets "RCHAR EXIT_STATUS",
//                                       the bytes it read by system calls (/proc/PID/io)
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "os/fd.h"

namespace {

constexpr time_t kStamp = 1709287200;  // 2024-03-01 10:00:00 UTC: even in every zone

// Bytes that differ from file to file and do not repeat within one.
void fill(std::vector<char>& bytes, uint64_t seed) {
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (char& c : bytes) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x);
  }
}

bool write_stamped(int dir_fd, const char* name, const std::vector<char>& bytes, time_t when) {
  Fd fd(::openat(dir_fd, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd.is_open() || !write_all(fd.get(), {bytes.data(), bytes.size()}).ok()) return false;
  const struct timespec times[2] = {{when, 0}, {when, 0}};
  return ::futimens(fd.get(), times) == 0 && fd.close();
}

int make_tree(const char* dir, long dirs, long files, size_t size) {
  if (::mkdir(dir, 0755) != 0) return std::perror(dir), 1;
  const Fd top(::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::vector<char> bytes(size);
  for (long d = 0; d < dirs; ++d) {
    char name[32];
    std::snprintf(name, sizeof name, "d%05ld", d);
    if (::mkdirat(top.get(), name, 0755) != 0) return std::perror(name), 1;
    const Fd sub(::openat(top.get(), name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (long f = 0; f < files; ++f) {
      std::snprintf(name, sizeof name, "f%04ld", f);
      fill(bytes, static_cast<uint64_t>(d * files + f));
      if (!write_stamped(sub.get(), name, bytes, kStamp)) return std::perror(name), 1;
    }
  }
  return 0;
}

int make_equal(const char* dir, long n, size_t size, long at) {
  const std::string top = dir;
  for (const char* side : {"", "/a", "/b"}) {
    if (::mkdir((top + side).c_str(), 0755) != 0) return std::perror(dir), 1;
  }
  const Fd a(::open((top + "/a").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const Fd b(::open((top + "/b").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::vector<char> bytes(size);
  std::string control;
  for (long i = 0; i < n; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%05ld", i);
    fill(bytes, static_cast<uint64_t>(i));
    if (!write_stamped(a.get(), name, bytes, kStamp)) return std::perror(name), 1;
    for (size_t k = at < 0 ? size : static_cast<size_t>(at); k < size; ++k) bytes[k] ^= 0x5A;
    if (!write_stamped(b.get(), name, bytes, kStamp + 3600)) return std::perror(name), 1;
    control += std::string("a/") + name + " b/" + name + "\n";
  }
  const Fd out(::open((top + "/pairs.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
  return out.is_open() && write_all(out.get(), control).ok() ? 0 : 1;
}

// The bytes a finished child read: its /proc entry, read before it is
// reaped (waitid with WNOWAIT leaves it there).
int count_read(const char* result, char** argv) {
  const pid_t pid = ::fork();
  if (pid < 0) return std::perror("fork"), 2;
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execvp(argv[0], argv);
    _exit(127);
  }
  siginfo_t info = {};
  if (::waitid(P_PID, pid, &info, WEXITED | WNOWAIT) != 0) return std::perror("waitid"), 2;
  long long rchar = -1;
  const std::string io = "/proc/" + std::to_string(pid) + "/io";
  if (FILE* f = std::fopen(io.c_str(), "r")) {
    if (std::fscanf(f, "rchar: %lld", &rchar) != 1) rchar = -1;
    std::fclose(f);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  FILE* out = std::fopen(result, "w");
  if (out == nullptr) return std::perror(result), 2;
  std::fprintf(out, "%lld %d\n", rchar, code);
  return std::fclose(out) == 0 ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "tree" && argc == 6) {
    return make_tree(argv[2], std::atol(argv[3]), std::atol(argv[4]),
                     static_cast<size_t>(std::atol(argv[5])));
  }
  if (mode == "equal" && argc == 6) {
    return make_equal(argv[2], std::atol(argv[3]), static_cast<size_t>(std::atol(argv[4])),
                      std::atol(argv[5]));
  }
  if (mode == "read" && argc >= 4) return count_read(argv[2], argv + 3);
  std::fputs(
      "usage: folders tree DIR DIRS FILES BYTES | equal DIR N BYTES AT | read RESULT COMMAND...\n",
      stderr);
  return 2;
}
