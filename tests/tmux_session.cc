#include "tmux_session.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

#include "tests/support/owned_fd.h"
#include "tests/support/poll.h"

namespace e2e {
namespace {

using test_support::poll_until;
constexpr std::chrono::milliseconds kPoll{20};
// The uid and gid of nobody and nogroup on Debian.
constexpr const char* kNobody = "65534";
// What the wrapper writes to the pane once the program has ended, when the
// output is logged: a privacy message (ESC ^ ... ESC \), which tmux swallows
// without a trace on the screen, so that its arrival in the log tells that
// every byte before it has been logged.
constexpr std::string_view kLogEnd = "\x1b^twinfold-e2e-log-end\x1b\\";
// tmux commands talk to a server of their own, not to the test's terminal;
// its panes run under a UTF-8 locale unless a test's launch sets another.
const test_support::SpawnOptions kTmuxCommand{.new_session = false, .utf8_locale = true};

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

std::string trim_line(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

}  // namespace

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
  const Spawned r = spawn({"tmux", "-V"}, kTmuxCommand);
  if (r.status == 0) return true;
  *why = "tmux is not installed (" + (r.err.empty() ? std::string("tmux -V failed") : r.err) +
         "); the end-to-end tests need it";
  return false;
}

namespace {

// The command line that starts the program. It runs in a sh of its own that
// first records its pid, so that the pid is the program's once it has exec'ed.
std::string program_command(const Launch& launch) {
  std::string inner = "echo $$ >\"$0\"; " + launch.setup + "\nexec \"$@\"";
  std::string command = "sh -c " + sh_quote(inner) + " \"$H/pid\"";
  if (launch.unprivileged && geteuid() == 0) {
    command +=
        std::string(" setpriv --reuid=") + kNobody + " --regid=" + kNobody + " --clear-groups";
  }
  command += " " + sh_quote(launch.program);
  for (const auto& a : launch.args) command += " " + sh_quote(a);
  if (launch.piped_input) command = "cat \"$H/stdin\" | " + command;
  return command;
}

// The wrapper's lines that run command and leave its exit status in rc.
// With job control the program is the shell's foreground job, or a
// background one the shell waits for (a stop ends the wait); when it stops,
// the shell says so as an interactive one does, waits for the test to
// resume it and brings it back with fg, or lets it go on with bg.
std::string run_lines(const std::string& command, const Launch& launch) {
  if (!launch.job_control) return command + "\nrc=$?\n";
  return "set -m\n" + command + (launch.background ? " &\nwait $!" : "") +
         "\nrc=$?\n"
         "while jobs >\"$H/jobs\" 2>/dev/null && [ -s \"$H/jobs\" ]; do\n"
         "  : >\"$H/stopped\"\n"
         "  while [ ! -e \"$H/continue\" ]; do sleep 0.02; done\n"
         "  how=$(cat \"$H/continue\"); rm -f \"$H/continue\" \"$H/stopped\"\n"
         // A job that has ended after bg is listed once more by jobs.
         "  if [ -n \"$how\" ]; then bg >/dev/null 2>&1; wait %1; rc=$?; jobs >/dev/null 2>&1\n"
         "  else fg >/dev/null 2>&1; rc=$?; fi\n"
         "done\n"
         "set +m\n";
}

}  // namespace

TmuxSession::TmuxSession(const std::string& cwd, const Launch& launch) {
  const std::string& harness = harness_.path();
  if (harness.empty()) {
    error_ = "cannot make a temporary directory";
    return;
  }
  socket_name_ = "twinfold-e2e-" + harness.substr(harness.size() - 6);
  if (!write_wrapper(launch) || !start_server(cwd, launch)) return;
  if (launch.log_output && !start_logging()) return;
  started_ = true;
}

bool TmuxSession::write_wrapper(const Launch& launch) {
  if (launch.piped_input && !write_file(harness_ / "stdin", *launch.piped_input)) {
    error_ = "cannot write the piped input";
    return false;
  }
  std::string script =
      "H=" + sh_quote(harness_.path()) +
      "\n"
      // Ctrl-C and Ctrl-\ in the pane signal the whole process
      // group: the wrapper lives on to record the program's status,
      // while the program gets the default action (a trap is not inherited).
      "trap : INT QUIT\n"
      "stty -g </dev/tty >\"$H/stty.before\" 2>/dev/null\n" +
      // The log must be in place before the program's first byte.
      (launch.log_output ? "while [ ! -e \"$H/go\" ]; do sleep 0.01; done\n" : "") +
      run_lines(program_command(launch), launch) +
      "stty -g </dev/tty >\"$H/stty.after\" 2>/dev/null\n"
      // Whatever the program left unread, without waiting for more.
      "stty -icanon min 0 time 0 </dev/tty 2>/dev/null\n"
      "dd if=/dev/tty of=\"$H/unread\" bs=4096 count=1 2>/dev/null\n"
      "stty \"$(cat \"$H/stty.after\")\" </dev/tty 2>/dev/null\n" +
      (launch.log_output ? "printf %s " + sh_quote(kLogEnd) + " >/dev/tty\n" : "") +
      "echo $rc >\"$H/status.tmp\" && mv \"$H/status.tmp\" \"$H/status\"\n";
  if (!write_file(harness_ / "run.sh", script)) {
    error_ = "cannot write the wrapper script";
    return false;
  }
  return true;
}

bool TmuxSession::start_server(const std::string& cwd, const Launch& launch) {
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
        harness_ / "run.sh"},
       &st);
  if (st != 0) {
    error_ = "tmux new-session failed";
    return false;
  }
  socket_path_ = trim_line(tmux({"display", "-p", "-t", "t", "#{socket_path}"}));
  return true;
}

bool TmuxSession::start_logging() {
  int st = 0;
  tmux({"pipe-pane", "-t", "t", "-O", "cat >" + sh_quote(harness_ / "output")}, &st);
  if (st != 0 || !write_file(harness_ / "go", "")) {
    error_ = "cannot log the pane's output";
    return false;
  }
  return true;
}

TmuxSession::~TmuxSession() {
  if (!socket_name_.empty()) tmux({"kill-server"});
  if (!socket_path_.empty()) unlink(socket_path_.c_str());
}

std::string TmuxSession::tmux(const std::vector<std::string>& args, int* status) const {
  std::vector<std::string> argv = {"tmux", "-u", "-L", socket_name_, "-f", "/dev/null"};
  argv.insert(argv.end(), args.begin(), args.end());
  const Spawned r = spawn(argv, kTmuxCommand);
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
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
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

std::optional<std::string> TmuxSession::output_log(std::chrono::milliseconds timeout) const {
  // tmux cannot stop the logger of a pane whose program has ended, so the
  // log is complete once the wrapper's end mark has reached it.
  std::string log;
  size_t end = std::string::npos;
  const auto ended = [&] {
    log = read_file(harness_ / "output");
    end = log.rfind(kLogEnd);
    return end != std::string::npos;
  };
  if (!poll_until(ended, timeout, kPoll)) return std::nullopt;
  log.resize(end);
  return log;
}

bool TmuxSession::wait_job_stopped(std::chrono::milliseconds timeout) const {
  return poll_until([&] { return exists(harness_ / "stopped"); }, timeout, kPoll);
}

void TmuxSession::resume_job() const {
  write_file(harness_ / "continue", "");
}

void TmuxSession::resume_job_in_background() const {
  write_file(harness_ / "continue", "bg");
}

std::string TmuxSession::stty_now() const {
  // stty reads the mode of its standard input: the pane's terminal.
  const Spawned r = spawn({"sh", "-c", "stty -g <\"$1\"", "sh", pane_tty()}, kTmuxCommand);
  return r.status == 0 ? trim_line(r.out) : std::string();
}

void TmuxSession::send_keys(std::string_view key) const {
  tmux({"send-keys", "-t", "t", std::string(key)});
}

void TmuxSession::send_literal(std::string_view text) const {
  tmux({"send-keys", "-t", "t", "-l", std::string(text)});
}

bool TmuxSession::wait_for(const std::function<bool(const Screen&)>& pred, Screen* last,
                           std::chrono::milliseconds timeout) const {
  Screen s;
  const bool ok = poll_until(
      [&] {
        s = screen();
        return pred(s);
      },
      timeout, kPoll);
  if (last != nullptr) *last = std::move(s);
  return ok;
}

bool TmuxSession::wait_raw_mode(std::chrono::milliseconds timeout) const {
  std::string tty = pane_tty();
  if (tty.empty()) return false;
  const test_support::OwnedFd fd(open(tty.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.is_open()) return false;
  return poll_until(
      [&] {
        termios t{};
        return tcgetattr(fd.get(), &t) == 0 && (t.c_lflag & (ICANON | ECHO)) == 0;
      },
      timeout, kPoll);
}

std::optional<int> TmuxSession::exit_status(std::chrono::milliseconds timeout) const {
  std::string s;
  if (!poll_until([&] { return !(s = read_file(harness_ / "status")).empty(); }, timeout, kPoll)) {
    return std::nullopt;
  }
  return std::atoi(s.c_str());
}

pid_t TmuxSession::program_pid(std::chrono::milliseconds timeout) const {
  std::string s;
  const auto written = [&] {
    s = read_file(harness_ / "pid");
    return !s.empty() && s.back() == '\n';
  };
  return poll_until(written, timeout, kPoll) ? static_cast<pid_t>(std::atol(s.c_str())) : -1;
}

std::string TmuxSession::stty_before() const {
  return trim_line(read_file(harness_ / "stty.before"));
}

std::string TmuxSession::stty_after() const {
  return trim_line(read_file(harness_ / "stty.after"));
}

std::string TmuxSession::unread_input() const {
  return read_file(harness_ / "unread");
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
