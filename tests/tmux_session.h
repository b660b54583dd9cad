// A program run in a real terminal emulator: a private tmux server with one
// pane (80x25 unless told otherwise), read back cell by cell (capture-pane)
// and driven by send-keys, resizes and job control.
#ifndef TWINFOLD_TESTS_TMUX_SESSION_H_
#define TWINFOLD_TESTS_TMUX_SESSION_H_

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/file_helpers.h"
#include "tests/support/poll.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace e2e {

// The shared test support, by the names the end-to-end tests use.
using test_support::exists;
using test_support::is_directory;
using test_support::make_file;
using test_support::make_sparse;
using test_support::mtime_of;
using test_support::names_in;
using test_support::pattern;
using test_support::peak_memory_kib;
using test_support::read_file;
using test_support::set_mtime;
using test_support::spawn;
using test_support::Spawned;
using test_support::stat_of;
using test_support::temp_copies;
using test_support::TempDir;
using test_support::write_file;

using Clock = std::chrono::steady_clock;
// Long enough for a loaded CI machine running the suite in parallel; a
// passing test never waits this long, it only bounds a failing one.
constexpr std::chrono::milliseconds kWait{10000};

constexpr int kRows = 25;
constexpr int kCols = 80;

// What the pane showed at one moment: every row (row 1 at index 0) as
// capture-pane gives them, trailing blanks dropped, and the cursor, both 1-based.
struct Screen {
  std::vector<std::string> rows;
  int cursor_row = 0;
  int cursor_col = 0;

  // Row r (1-based), empty when out of range.
  const std::string& row(int r) const;
  // Every row numbered, for failure messages.
  std::string dump() const;
};

// How the program is started in the pane.
struct Launch {
  std::string program;            // path of the executable
  std::vector<std::string> args;  // argv[1..]; any bytes but NUL
  // Fed to the program's standard input through a pipe instead of the terminal.
  std::optional<std::string> piped_input;
  // When the tests run as root: run the program as nobody, so that permission
  // bits count. Other users already have them counted.
  bool unprivileged = false;
  // Shell commands run just before the program starts, in its own process
  // (e.g. "ulimit -f 1"); trusted text written by the test.
  std::string setup;
  // The pane's size.
  int rows = kRows;
  int cols = kCols;
  // The program runs as a job of a shell with job control, in a process
  // group of its own: stopped by SIGTSTP or Ctrl-Z, it waits for resume_job().
  bool job_control = false;
  // With job_control: the program starts in the background (`&`) and the
  // shell waits for it, as `wait` does in an interactive shell.
  bool background = false;
  // Every byte the program sends to the terminal is kept for output_log().
  bool log_output = false;
};

// One private tmux server (its own socket) running one program in a detached
// 80x25 session, each tmux command a program run by spawn. The program's exit
// status, the terminal mode before and after it and any input it left unread
// are collected by a small sh wrapper.
class TmuxSession {
 public:
  // False (with the reason in *why) when tmux cannot be run here.
  static bool available(std::string* why);

  // Starts the server and the program with cwd as its current directory.
  TmuxSession(const std::string& cwd, const Launch& launch);
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // False when the server or the session did not start; error() says why.
  bool started() const { return started_; }
  const std::string& error() const { return error_; }

  Screen screen() const;
  std::string pane_title() const;
  std::string pane_tty() const;

  // A named key as tmux spells it: Enter, Escape, Space, C-c, F1, Up ...
  void send_keys(std::string_view key) const;
  // Text sent character for character.
  void send_literal(std::string_view text) const;

  // Gives the pane a new size, as a user resizing the window does.
  void resize(int rows, int cols) const;
  // Writes bytes to the pane's terminal, as another program would.
  void write_to_pane(std::string_view bytes) const;
  // The rows scrolled off the top of the pane into its history, oldest first.
  std::vector<std::string> history() const;
  // With log_output: every byte the program sent to the terminal, once it
  // has ended and they have all been logged; nullopt at the deadline.
  std::optional<std::string> output_log(std::chrono::milliseconds timeout = kWait) const;
  // With job_control: until the shell has seen the program stop.
  bool wait_job_stopped(std::chrono::milliseconds timeout = kWait) const;
  // With job_control: the shell brings the stopped program back with fg.
  void resume_job() const;
  // With job_control: the shell lets the stopped program go on with bg, and waits for it.
  void resume_job_in_background() const;
  // The pane's terminal mode now, as `stty -g` gives it.
  std::string stty_now() const;

  // Polls the screen about every 20 ms until pred holds or the deadline passes;
  // *last (when given) receives the last screen seen.
  bool wait_for(const std::function<bool(const Screen&)>& pred, Screen* last = nullptr,
                std::chrono::milliseconds timeout = kWait) const;
  // Until the pane's terminal has ICANON and ECHO off: the program reads keys.
  bool wait_raw_mode(std::chrono::milliseconds timeout = kWait) const;
  // The program's exit status once it has ended; nullopt at the deadline.
  std::optional<int> exit_status(std::chrono::milliseconds timeout = kWait) const;
  // The program's process id, once it has started; -1 at the deadline.
  pid_t program_pid(std::chrono::milliseconds timeout = kWait) const;

  // Available once exit_status has a value: `stty -g` of the pane's terminal
  // before the program started and after it ended, and the bytes that were
  // waiting to be read when it ended.
  std::string stty_before() const;
  std::string stty_after() const;
  std::string unread_input() const;

  // The pane's terminal state that outside text must never change: the
  // title, a bell heard, the alternate screen, insert, keypad, mouse and
  // cursor modes, as one line.
  std::string terminal_modes() const;

  // Runs one tmux command against this server; its standard output.
  std::string tmux(const std::vector<std::string>& args, int* status = nullptr) const;

 private:
  // The steps of starting, each false with error() set when it fails: the
  // wrapper script (and the piped input) in the harness directory, the
  // server with the program's session, the log of the pane's output.
  bool write_wrapper(const Launch& launch);
  bool start_server(const std::string& cwd, const Launch& launch);
  bool start_logging();

  test_support::TempDir harness_;  // the wrapper script and its result files
  std::string socket_name_;
  std::string socket_path_;
  bool started_ = false;
  std::string error_;
};

// The row as text starting at column col (1-based): col-1 blanks, then text.
std::string at(int col, std::string_view text);
// Number of characters (UTF-8 code points) in text.
int code_points(std::string_view text);

}  // namespace e2e

#endif  // TWINFOLD_TESTS_TMUX_SESSION_H_
