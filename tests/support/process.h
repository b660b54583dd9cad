// Programs run without a terminal, their output and exit status collected.
#ifndef TWINFOLD_TESTS_SUPPORT_PROCESS_H_
#define TWINFOLD_TESTS_SUPPORT_PROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

// The result of a program run by spawn.
struct Spawned {
  int status = -1;  // exit status; 128 + signal when killed; -1 when it never ran
  std::string out;  // standard output, unless dropped
  std::string err;  // standard error, or why the program could not be run
};

// How spawn runs a program.
struct SpawnOptions {
  std::string cwd{};        // its current directory; empty: the caller's
  bool new_session = true;  // its own session, without a controlling terminal
  // Fed to its standard input through a pipe, at most 64 KiB, then its end;
  // none: standard input is /dev/null.
  std::optional<std::string> input{};
  bool keep_output = true;  // false: standard output is read and dropped
  // LANG=C.UTF-8 in place of the caller's locale variables (LANG, LC_ALL, LC_CTYPE).
  bool utf8_locale = false;
  // Then it is killed (status 128 + SIGKILL), in a new session with every
  // process of its group.
  std::chrono::milliseconds timeout{60000};
};

// Runs argv[0] (searched on PATH) with argv, no signal blocked and the stop
// signals at their defaults, in the caller's environment less the variables
// that tie tmux to an outer session; waits for it to end.
Spawned spawn(const std::vector<std::string>& argv, const SpawnOptions& options = {});

// Starts argv as spawn does, in a session of its own, with its standard and
// error output into the file at log; does not wait. Its pid, or -1.
pid_t spawn_background(const std::vector<std::string>& argv, const std::string& log);

// Whether the tests run in CI (CI=true), where what a test needs is
// installed: a missing piece is then a failure, not a reason to skip.
bool in_ci();

// The peak resident memory of a running process (VmHWM), in KiB; -1 when unknown.
long peak_memory_kib(pid_t pid);

}  // namespace test_support

#endif  // TWINFOLD_TESTS_SUPPORT_PROCESS_H_
