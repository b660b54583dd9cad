#include "os/signals.h"

#include <cerrno>

namespace {
volatile sig_atomic_t g_stop_signal = 0;
volatile sig_atomic_t g_resized = 0;
volatile sig_atomic_t g_resumed = 0;
// What the job-control handlers do to the terminal, set once before the handlers are installed.
JobControlHooks g_hooks;

void run_hook(void (*hook)()) {
  if (hook != nullptr) hook();
}

// Every signal whose default action ends the program and that can be caught,
// but the faults (a handler cannot carry on after them), SIGABRT and SIGTRAP
// (a debugger's), and SIGXFSZ, which is ignored so that a full disk fails the
// write instead. The real-time signals follow.
constexpr int kStopSignals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGUSR1,
                                SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
                                SIGPIPE, SIGIO,   SIGPWR,    SIGSYS,  SIGSTKFLT};
constexpr int kJobStops[] = {SIGTSTP, SIGTTIN, SIGTTOU};

template <typename F>
void for_each_stop_signal(F f) {
  for (const int s : kStopSignals) f(s);
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) f(s);
}

void on_stop_signal(int signo) {
  if (g_stop_signal == 0) g_stop_signal = signo;
}

void on_resize(int) {
  g_resized = 1;
}

void on_continue(int) {
  const int saved = errno;
  run_hook(g_hooks.resume);
  g_resumed = 1;
  errno = saved;
}

// The terminal is given back, then the signal's own action stops the
// program (unless its process group is orphaned, where it does nothing);
// on the way on, the program's modes come back.
void on_job_stop(int signo) {
  const int saved = errno;
  run_hook(g_hooks.suspend);
  struct sigaction own;
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(signo, &dfl, &own);
  sigset_t only;
  sigset_t old;
  sigemptyset(&only);
  sigaddset(&only, signo);
  sigprocmask(SIG_UNBLOCK, &only, &old);
  raise(signo);
  sigprocmask(SIG_SETMASK, &old, nullptr);
  sigaction(signo, &own, nullptr);
  run_hook(g_hooks.resume);
  g_resumed = 1;
  errno = saved;
}

void install(int signo, void (*handler)(int), int flags) {
  struct sigaction sa = {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  // A stop or a continue runs to its end before the other begins.
  for (const int s : kJobStops) sigaddset(&sa.sa_mask, s);
  sigaddset(&sa.sa_mask, SIGCONT);
  sa.sa_flags = flags;
  sigaction(signo, &sa, nullptr);  // may fail for a real-time signal a tool keeps for itself
}
}  // namespace

void install_signal_handlers(JobControlHooks hooks) {
  g_hooks = hooks;
  // No SA_RESTART: a blocked read returns EINTR and sees the flag.
  for_each_stop_signal([](int s) { install(s, on_stop_signal, 0); });
  for (const int s : kJobStops) install(s, on_job_stop, SA_RESTART);
  install(SIGCONT, on_continue, SA_RESTART);
  install(SIGWINCH, on_resize, SA_RESTART);
  // A full disk under RLIMIT_FSIZE must fail the write, not kill the program.
  signal(SIGXFSZ, SIG_IGN);
}

int stop_signal() {
  return g_stop_signal;
}

void add_waking_signals(sigset_t* set) {
  for_each_stop_signal([set](int s) { sigaddset(set, s); });
  sigaddset(set, SIGWINCH);
  sigaddset(set, SIGCONT);
}

bool take_resize() {
  if (g_resized == 0) return false;
  g_resized = 0;
  return true;
}

bool take_resume() {
  if (g_resumed == 0) return false;
  g_resumed = 0;
  return true;
}

bool redraw_pending() {
  return g_resized != 0 || g_resumed != 0;
}
