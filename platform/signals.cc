#include "platform/signals.h"

#include <csignal>

namespace {
volatile sig_atomic_t g_stop_signal = 0;

void on_stop_signal(int signo) {
  if (g_stop_signal == 0) g_stop_signal = signo;
}
}  // namespace

void install_signal_handlers() {
  struct sigaction sa = {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocked read returns EINTR and sees the flag
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  // A full disk under RLIMIT_FSIZE must fail the write, not kill the program.
  signal(SIGXFSZ, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
}

int stop_signal() {
  return g_stop_signal;
}
