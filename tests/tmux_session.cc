#include "tmux_session.h"

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace e2e {
namespace {

constexpr std::chrono::milliseconds kPoll{20};
// The uid and gid of nobody and nogroup on Debian.
constexpr const char* kNobody = "65534";

std::string temp_root() {
  const char* t = std::getenv("TMPDIR");
  return (t != nullptr && *t != '\0') ? t : "/tmp";
}

std::string make_temp_dir() {
  std::string tmpl = temp_root() + "/twinfold-e2e-XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) return {};
  return tmpl;
}

int open_up(const char* path, const struct stat* st, int type, struct FTW*) {
  // Lets the removal below enter and empty directories a test made read-only.
  if (type == FTW_D && (st->st_mode & 0700) != 0700) chmod(path, 0700);
  return 0;
}

int remove_one(const char* path, const struct stat*, int, struct FTW*) {
  remove(path);
  return 0;
}

void remove_tree(const std::string& path) {
  if (path.empty()) return;
  nftw(path.c_str(), open_up, 16, FTW_PHYS);
  nftw(path.c_str(), remove_one, 16, FTW_DEPTH | FTW_PHYS);
}

// The caller's environment without the variables that would tie tmux to an
// outer tmux session, and with a UTF-8 locale whatever the caller's: a test
// that wants another sets it in its launch's setup.
std::vector<std::string> child_environment() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view v(*e);
    if (v.starts_with("TMUX=") || v.starts_with("TMUX_PANE=") || v.starts_with("LC_ALL=") ||
        v.starts_with("LC_CTYPE=") || v.starts_with("LANG=")) {
      continue;
    }
    env.emplace_back(v);
  }
  env.emplace_back("LANG=C.UTF-8");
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
int start_child(std::vector<std::string>& argv, int in_fd, int out_fd, int err_fd,
                const std::string& cwd, bool new_session, pid_t* pid) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (in_fd >= 0) {
    posix_spawn_file_actions_adddup2(&fa, in_fd, 0);
  } else {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
  posix_spawn_file_actions_adddup2(&fa, err_fd, 2);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  posix_spawnattr_t attr;
  init_spawn_attributes(&attr, new_session);
  std::vector<std::string> env = child_environment();
  std::vector<char*> cargv = c_strings(argv);
  std::vector<char*> cenv = c_strings(env);
  const int rc = posix_spawnp(pid, cargv[0], &fa, &attr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  return rc;
}

Spawned run(std::vector<std::string> argv, bool new_session, const std::string& cwd) {
  Spawned r;
  int out[2];
  int err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return r;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return r;
  }
  pid_t pid = -1;
  const int rc = start_child(argv, -1, out[1], err[1], cwd, new_session, &pid);
  close(out[1]);
  close(err[1]);
  if (rc != 0) {
    close(out[0]);
    close(err[0]);
    r.err = std::string("cannot run ") + argv[0] + ": " + std::strerror(rc);
    return r;
  }
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open_count = 2;
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int ws = 0;
  while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
  }
  r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  return r;
}

// One argument for sh, whatever bytes it holds.
std::string sh_quote(std::string_view s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  q += "'";
  return q;
}

bool write_file_descriptor(int fd, std::string_view content) {
  while (!content.empty()) {
    ssize_t n = write(fd, content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    content.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string trim_line(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

}  // namespace

TempDir::TempDir() : path_(make_temp_dir()) {}

TempDir::~TempDir() {
  remove_tree(path_);
}

const std::string& Screen::row(int r) const {
  static const std::string none;
  if (r < 1 || r > static_cast<int>(rows.size())) return none;
  return rows[static_cast<size_t>(r - 1)];
}

std::string Screen::dump() const {
  std::string d = "cursor at row " + std::to_string(cursor_row) + ", column " +
                  std::to_string(cursor_col) + "\n";
  for (size_t i = 0; i < rows.size(); ++i) {
    char num[24];
    std::snprintf(num, sizeof num, "%2zu|", i + 1);
    d += num + rows[i] + "\n";
  }
  return d;
}

bool TmuxSession::available(std::string* why) {
  Spawned r = run({"tmux", "-V"}, false, {});
  if (r.status == 0) return true;
  *why = "tmux is not installed (" + (r.err.empty() ? std::string("tmux -V failed") : r.err) +
         "); the end-to-end tests need it";
  return false;
}

TmuxSession::TmuxSession(const std::string& cwd, const Launch& launch) : harness_(make_temp_dir()) {
  if (harness_.empty()) {
    error_ = "cannot make a temporary directory";
    return;
  }
  socket_name_ = "twinfold-e2e-" + harness_.substr(harness_.size() - 6);

  // The program runs in a sh of its own that first records its pid, so that
  // the pid is the program's once it has exec'ed.
  std::string inner = "echo $$ >\"$0\"; " + launch.setup + "\nexec \"$@\"";
  std::string command = "sh -c " + sh_quote(inner) + " \"$H/pid\"";
  if (launch.unprivileged && geteuid() == 0) {
    command +=
        std::string(" setpriv --reuid=") + kNobody + " --regid=" + kNobody + " --clear-groups";
  }
  command += " " + sh_quote(launch.program);
  for (const auto& a : launch.args) command += " " + sh_quote(a);
  if (launch.piped_input) {
    if (!write_file(harness_ + "/stdin", *launch.piped_input)) {
      error_ = "cannot write the piped input";
      return;
    }
    command = "cat \"$H/stdin\" | " + command;
  }
  // With job control the program is the shell's foreground job; when it
  // stops, the shell says so as an interactive one does, waits for the test
  // to resume it and brings it back with fg.
  const std::string run =
      launch.job_control ? "set -m\n" + command +
                               "\nrc=$?\n"
                               "while jobs >\"$H/jobs\" 2>/dev/null && [ -s \"$H/jobs\" ]; do\n"
                               "  : >\"$H/stopped\"\n"
                               "  while [ ! -e \"$H/continue\" ]; do sleep 0.02; done\n"
                               "  rm -f \"$H/continue\" \"$H/stopped\"\n"
                               "  fg >/dev/null 2>&1\n"
                               "  rc=$?\n"
                               "done\n"
                               "set +m\n"
                         : command + "\nrc=$?\n";
  std::string script =
      "H=" + sh_quote(harness_) +
      "\n"
      // Ctrl-C and Ctrl-\ in the pane signal the whole process
      // group: the wrapper lives on to record the program's status,
      // while the program gets the default action (a trap is not inherited).
      "trap : INT QUIT\n"
      "stty -g </dev/tty >\"$H/stty.before\" 2>/dev/null\n" +
      // The log must be in place before the program's first byte.
      (launch.log_output ? "while [ ! -e \"$H/go\" ]; do sleep 0.01; done\n" : "") + run +
      "stty -g </dev/tty >\"$H/stty.after\" 2>/dev/null\n"
      // Whatever the program left unread, without waiting for more.
      "stty -icanon min 0 time 0 </dev/tty 2>/dev/null\n"
      "dd if=/dev/tty of=\"$H/unread\" bs=4096 count=1 2>/dev/null\n"
      "stty \"$(cat \"$H/stty.after\")\" </dev/tty 2>/dev/null\n"
      "echo $rc >\"$H/status.tmp\" && mv \"$H/status.tmp\" \"$H/status\"\n";
  if (!write_file(harness_ + "/run.sh", script)) {
    error_ = "cannot write the wrapper script";
    return;
  }

  int st = 0;
  tmux({"start-server",
        ";",
        "set",
        "-g",
        "remain-on-exit",
        "on",
        ";",
        "set",
        "-g",
        "remain-on-exit-format",
        "",
        ";",
        "new-session",
        "-d",
        "-s",
        "t",
        "-x",
        std::to_string(launch.cols),
        "-y",
        std::to_string(launch.rows),
        "-c",
        cwd,
        "sh",
        harness_ + "/run.sh"},
       &st);
  if (st != 0) {
    error_ = "tmux new-session failed";
    return;
  }
  socket_path_ = trim_line(tmux({"display", "-p", "-t", "t", "#{socket_path}"}));
  if (launch.log_output) {
    tmux({"pipe-pane", "-t", "t", "-O", "cat >" + sh_quote(harness_ + "/output")}, &st);
    if (st != 0 || !write_file(harness_ + "/go", "")) {
      error_ = "cannot log the pane's output";
      return;
    }
  }
  started_ = true;
}

TmuxSession::~TmuxSession() {
  if (!socket_name_.empty()) tmux({"kill-server"});
  if (!socket_path_.empty()) unlink(socket_path_.c_str());
  remove_tree(harness_);
}

std::string TmuxSession::tmux(const std::vector<std::string>& args, int* status) const {
  std::vector<std::string> argv = {"tmux", "-u", "-L", socket_name_, "-f", "/dev/null"};
  argv.insert(argv.end(), args.begin(), args.end());
  Spawned r = run(argv, false, {});
  if (status != nullptr) *status = r.status;
  return r.out;
}

Screen TmuxSession::screen() const {
  // One command list, so that the rows and the cursor belong to the same moment.
  std::string out = tmux({"capture-pane", "-p", "-t", "t", ";", "display", "-p", "-t", "t",
                          "#{cursor_y},#{cursor_x},#{pane_height}"});
  Screen s;
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < out.size()) {
    size_t nl = out.find('\n', start);
    if (nl == std::string::npos) nl = out.size();
    lines.push_back(out.substr(start, nl - start));
    start = nl + 1;
  }
  int height = kRows;
  if (!lines.empty()) {
    int y = -1;
    int x = -1;
    if (std::sscanf(lines.back().c_str(), "%d,%d,%d", &y, &x, &height) == 3) {
      s.cursor_row = y + 1;
      s.cursor_col = x + 1;
    }
    lines.pop_back();
  }
  lines.resize(static_cast<size_t>(height));
  s.rows = std::move(lines);
  return s;
}

std::string TmuxSession::pane_title() const {
  return trim_line(tmux({"display", "-p", "-t", "t", "#{pane_title}"}));
}

std::string TmuxSession::terminal_modes() const {
  return trim_line(tmux({"display", "-p", "-t", "t",
                         "title=#{pane_title} bell=#{window_bell_flag} alternate=#{alternate_on} "
                         "insert=#{insert_flag} keypad=#{keypad_flag},#{keypad_cursor_flag} "
                         "mouse=#{mouse_any_flag} cursor=#{cursor_flag} wrap=#{wrap_flag} "
                         "origin=#{origin_flag}"}));
}

std::string TmuxSession::pane_tty() const {
  return trim_line(tmux({"display", "-p", "-t", "t", "#{pane_tty}"}));
}

void TmuxSession::resize(int rows, int cols) const {
  tmux({"resize-window", "-t", "t", "-x", std::to_string(cols), "-y", std::to_string(rows)});
}

void TmuxSession::write_to_pane(std::string_view bytes) const {
  const int fd = open(pane_tty().c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  write_file_descriptor(fd, bytes);
  close(fd);
}

std::vector<std::string> TmuxSession::history() const {
  std::vector<std::string> lines;
  if (std::atoi(tmux({"display", "-p", "-t", "t", "#{history_size}"}).c_str()) == 0) return lines;
  const std::string out = tmux({"capture-pane", "-p", "-t", "t", "-S", "-", "-E", "-1"});
  for (size_t start = 0; start < out.size();) {
    size_t nl = out.find('\n', start);
    if (nl == std::string::npos) nl = out.size();
    lines.push_back(out.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

std::string TmuxSession::output_log() const {
  tmux({"pipe-pane", "-t", "t"});  // the logger reads to the end and stops
  std::string log = read_file(harness_ + "/output");
  for (auto deadline = Clock::now() + kWait; Clock::now() < deadline;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::string again = read_file(harness_ + "/output");
    if (again.size() == log.size()) break;
    log = std::move(again);
  }
  return log;
}

bool TmuxSession::wait_job_stopped(std::chrono::milliseconds timeout) const {
  for (auto deadline = Clock::now() + timeout;; std::this_thread::sleep_for(kPoll)) {
    if (exists(harness_ + "/stopped")) return true;
    if (Clock::now() >= deadline) return false;
  }
}

void TmuxSession::resume_job() const {
  write_file(harness_ + "/continue", "");
}

std::string TmuxSession::stty_now() const {
  const int fd = open(pane_tty().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  std::vector<std::string> argv = {"stty", "-g"};
  int out[2];
  std::string got;
  if (pipe2(out, O_CLOEXEC) == 0) {
    pid_t pid = -1;
    if (start_child(argv, fd, out[1], out[1], {}, false, &pid) == 0) {
      close(out[1]);
      char buf[512];
      ssize_t n;
      while ((n = read(out[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
      int ws = 0;
      waitpid(pid, &ws, 0);
    } else {
      close(out[1]);
    }
    close(out[0]);
  }
  close(fd);
  return trim_line(got);
}

void TmuxSession::send_keys(std::string_view key) const {
  tmux({"send-keys", "-t", "t", std::string(key)});
}

void TmuxSession::send_literal(std::string_view text) const {
  tmux({"send-keys", "-t", "t", "-l", std::string(text)});
}

bool TmuxSession::wait_for(const std::function<bool(const Screen&)>& pred, Screen* last,
                           std::chrono::milliseconds timeout) const {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    Screen s = screen();
    bool ok = pred(s);
    if (ok || Clock::now() >= deadline) {
      if (last != nullptr) *last = std::move(s);
      return ok;
    }
    std::this_thread::sleep_for(kPoll);
  }
}

bool TmuxSession::wait_raw_mode(std::chrono::milliseconds timeout) const {
  std::string tty = pane_tty();
  if (tty.empty()) return false;
  int fd = open(tty.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  auto deadline = Clock::now() + timeout;
  bool raw = false;
  for (;;) {
    termios t{};
    if (tcgetattr(fd, &t) == 0 && (t.c_lflag & (ICANON | ECHO)) == 0) raw = true;
    if (raw || Clock::now() >= deadline) break;
    std::this_thread::sleep_for(kPoll);
  }
  close(fd);
  return raw;
}

std::optional<int> TmuxSession::exit_status(std::chrono::milliseconds timeout) const {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    std::string s = read_file(harness_ + "/status");
    if (!s.empty()) return std::atoi(s.c_str());
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(kPoll);
  }
}

pid_t TmuxSession::program_pid(std::chrono::milliseconds timeout) const {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    std::string s = read_file(harness_ + "/pid");
    if (!s.empty() && s.back() == '\n') return static_cast<pid_t>(std::atol(s.c_str()));
    if (Clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(kPoll);
  }
}

std::string TmuxSession::stty_before() const {
  return trim_line(read_file(harness_ + "/stty.before"));
}

std::string TmuxSession::stty_after() const {
  return trim_line(read_file(harness_ + "/stty.after"));
}

std::string TmuxSession::unread_input() const {
  return read_file(harness_ + "/unread");
}

Spawned spawn_capture(const std::vector<std::string>& argv, const std::string& cwd) {
  return run(argv, true, cwd);
}

Spawned spawn_program(const SpawnRequest& request) {
  Spawned r;
  if (request.argv.empty()) return r;
  int in[2];
  if (pipe2(in, O_CLOEXEC) != 0) return r;
  // Written before the program starts: a pipe holds 64 KiB, so the write
  // cannot block, and it never meets a pipe closed at the other end.
  const bool fed = request.input.size() <= 65536 && write_file_descriptor(in[1], request.input);
  close(in[1]);
  int out[2];
  int err[2];
  if (!fed || pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    r.err = "cannot pass the input";
    return r;
  }
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(in[0]);
    close(out[0]);
    close(out[1]);
    return r;
  }
  std::vector<std::string> argv = request.argv;
  pid_t pid = -1;
  const int rc = start_child(argv, in[0], out[1], err[1], request.cwd, true, &pid);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (rc != 0) {
    close(out[0]);
    close(err[0]);
    r.err = std::string("cannot run ") + argv[0] + ": " + std::strerror(rc);
    return r;
  }

  const auto deadline = Clock::now() + request.timeout;
  bool killed = false;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {request.keep_output ? &r.out : nullptr, &r.err};
  int open_count = 2;
  while (open_count > 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 && !killed) {
      kill(pid, SIGKILL);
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
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  for (const pollfd& p : fds) {
    if (p.fd >= 0) close(p.fd);
  }
  int ws = 0;
  while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
  }
  r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  if (killed) r.err += "\n(killed at the deadline)";
  return r;
}

long peak_memory_kib(pid_t pid) {
  const std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find("\nVmHWM:");
  if (at == std::string::npos) return -1;
  return std::atol(status.c_str() + at + 7);
}

std::string read_file(const std::string& path) {
  std::string content;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return content;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    content.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return content;
}

bool write_file(const std::string& path, std::string_view content) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  while (!content.empty()) {
    ssize_t n = write(fd, content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    content.remove_prefix(static_cast<size_t>(n));
  }
  return close(fd) == 0 && ok;
}

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool is_directory(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string at(int col, std::string_view text) {
  return std::string(static_cast<size_t>(col - 1), ' ') + std::string(text);
}

int code_points(std::string_view text) {
  int n = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

}  // namespace e2e
