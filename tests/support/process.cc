#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "tests/support/file_helpers.h"
#include "tests/support/owned_fd.h"

extern char** environ;

namespace test_support {
namespace {

using Clock = std::chrono::steady_clock;

// The caller's environment without the variables that would tie tmux to an
// outer tmux session; with utf8_locale, LANG=C.UTF-8 for its locale variables.
std::vector<std::string> child_environment(bool utf8_locale) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view v(*e);
    if (v.starts_with("TMUX=") || v.starts_with("TMUX_PANE=")) continue;
    if (utf8_locale &&
        (v.starts_with("LC_ALL=") || v.starts_with("LC_CTYPE=") || v.starts_with("LANG="))) {
      continue;
    }
    env.emplace_back(v);
  }
  if (utf8_locale) env.emplace_back("LANG=C.UTF-8");
  return env;
}

std::vector<char*> c_strings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// A child starts with no signal blocked and the stop signals at their defaults,
// whatever the test process has set; new_session also leaves it without a terminal.
void init_spawn_attributes(posix_spawnattr_t* attr, bool new_session) {
  posix_spawnattr_init(attr);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (new_session) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(attr, flags);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGXFSZ}) sigaddset(&defaults, s);
  posix_spawnattr_setsigdefault(attr, &defaults);
}

// Starts argv[0] (searched on PATH) with in_fd as its standard input
// (/dev/null when -1) and out_fd, err_fd as its output; posix_spawn's result.
int start_child(const std::vector<std::string>& args, int in_fd, int out_fd, int err_fd,
                const SpawnOptions& options, pid_t* pid) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (in_fd >= 0) {
    posix_spawn_file_actions_adddup2(&fa, in_fd, 0);
  } else {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
  posix_spawn_file_actions_adddup2(&fa, err_fd, 2);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, options.cwd.c_str());
  posix_spawnattr_t attr;
  init_spawn_attributes(&attr, options.new_session);
  std::vector<std::string> argv = args;
  std::vector<std::string> env = child_environment(options.utf8_locale);
  std::vector<char*> cargv = c_strings(argv);
  std::vector<char*> cenv = c_strings(env);
  const int rc = posix_spawnp(pid, cargv[0], &fa, &attr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  return rc;
}

// A pipe's read and write ends, both closed on exec.
bool make_pipe(OwnedFd* read_end, OwnedFd* write_end) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  *read_end = OwnedFd(fds[0]);
  *write_end = OwnedFd(fds[1]);
  return true;
}

bool write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t n = write(fd, content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    content.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads both pipes to their end into *out (nullptr: dropped) and *err; once
// the deadline has passed, kills victim (a pid, or minus a process group) and
// says so in *err.
void collect(OwnedFd* out_end, OwnedFd* err_end, std::string* out, std::string* err, pid_t victim,
             Clock::time_point deadline) {
  bool killed = false;
  OwnedFd* ends[2] = {out_end, err_end};
  std::string* sinks[2] = {out, err};
  pollfd fds[2] = {{out_end->get(), POLLIN, 0}, {err_end->get(), POLLIN, 0}};
  int open_count = 2;
  while (open_count > 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 && !killed) {
      kill(victim, SIGKILL);
      killed = true;
    }
    const int ready = poll(fds, 2, killed ? -1 : static_cast<int>(left));
    if (ready < 0 && errno != EINTR) break;
    for (int i = 0; ready > 0 && i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[65536];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        if (sinks[i] != nullptr) sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ends[i]->reset();
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  if (killed) *err += "\n(killed at the deadline)";
}

}  // namespace

Spawned spawn(const std::vector<std::string>& argv, const SpawnOptions& options) {
  Spawned r;
  if (argv.empty()) return r;
  OwnedFd in_read, in_write;
  if (options.input) {
    // Written before the program starts: a pipe holds 64 KiB, so the write
    // cannot block, and it never meets a pipe closed at the other end.
    if (options.input->size() > 65536 || !make_pipe(&in_read, &in_write) ||
        !write_all(in_write.get(), *options.input)) {
      r.err = "cannot pass the input";
      return r;
    }
    in_write.reset();
  }
  OwnedFd out_read, out_write, err_read, err_write;
  if (!make_pipe(&out_read, &out_write) || !make_pipe(&err_read, &err_write)) {
    r.err = "cannot make a pipe";
    return r;
  }
  pid_t pid = -1;
  const int rc = start_child(argv, in_read.get(), out_write.get(), err_write.get(), options, &pid);
  in_read.reset();
  out_write.reset();
  err_write.reset();
  if (rc != 0) {
    r.err = "cannot run " + argv[0] + ": " + std::strerror(rc);
    return r;
  }
  // In a session of its own the program leads its process group: the whole
  // group is killed, so that no child it left holds the pipes open.
  collect(&out_read, &err_read, options.keep_output ? &r.out : nullptr, &r.err,
          options.new_session ? -pid : pid, Clock::now() + options.timeout);
  int ws = 0;
  while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
  }
  r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  return r;
}

pid_t spawn_background(const std::vector<std::string>& argv, const std::string& log) {
  const OwnedFd out(open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!out.is_open()) return -1;
  pid_t pid = -1;
  return start_child(argv, -1, out.get(), out.get(), SpawnOptions{}, &pid) == 0 ? pid : -1;
}

bool in_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::strcmp(ci, "true") == 0;
}

long peak_memory_kib(pid_t pid) {
  const std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find("\nVmHWM:");
  if (at == std::string::npos) return -1;
  return std::atol(status.c_str() + at + 7);
}

}  // namespace test_support
