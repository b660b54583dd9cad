// measure: runs a command and records its wall time and peak memory, so that
// a run inside a terminal pane is timed without the pane's own start-up.
// usage: measure RESULT_FILE COMMAND [ARG...]
// RESULT_FILE gets "WALL_NS MAXRSS_KIB EXIT_STATUS" once the command has
// ended; it is written beside and renamed, so a poller never sees half of it.
#include <fcntl.h>
#include <linux/limits.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "os/fd.h"

namespace {
int64_t now_ns() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    write_all(2, "usage: measure RESULT_FILE COMMAND [ARG...]\n");
    return 2;
  }
  const int64_t start = now_ns();
  const pid_t pid = ::fork();
  if (pid < 0) {
    std::perror("fork");
    return 2;
  }
  if (pid == 0) {
    ::execvp(argv[2], argv + 2);
    std::perror(argv[2]);
    _exit(127);
  }
  int status = 0;
  struct rusage ru = {};
  while (::wait4(pid, &status, 0, &ru) < 0) {
    if (errno != EINTR) {
      std::perror("wait4");
      return 2;
    }
  }
  const int64_t wall = now_ns() - start;
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);

  char temp[PATH_MAX];
  std::snprintf(temp, sizeof temp, "%s.tmp", argv[1]);
  char text[96];
  const int n = std::snprintf(text, sizeof text, "%lld %ld %d\n", static_cast<long long>(wall),
                              ru.ru_maxrss, code);
  Fd out(::open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!out.is_open() || !write_all(out.get(), {text, static_cast<size_t>(n)}).ok() ||
      !out.close() || ::rename(temp, argv[1]) != 0) {
    std::perror(argv[1]);
    return 2;
  }
  return code;
}
