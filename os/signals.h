// The signals that would end or stop the program, all caught so that each
// does it in order. Those that end it (SIGINT, SIGTERM, SIGHUP, SIGQUIT,
// SIGPIPE, the timer, user, resource and real-time signals) are only recorded:
// the run checks between pairs and between blocks. SIGTSTP, SIGTTIN and
// SIGTTOU give the terminal its own mode back before the program stops; after
// SIGCONT, and after SIGWINCH, the screen is drawn again.
#ifndef TWINFOLD_OS_SIGNALS_H_
#define TWINFOLD_OS_SIGNALS_H_

#include <csignal>

// What a job-control stop and continue do to the terminal: suspend gives it
// its own modes back before the program stops, resume takes the program's
// again. Both must be safe in a signal handler; either may be null.
struct JobControlHooks {
  void (*suspend)() = nullptr;
  void (*resume)() = nullptr;
};

void install_signal_handlers(JobControlHooks hooks = {});
// The number of the first stop signal received, or 0.
int stop_signal();
// Adds every signal that stop_signal records, and SIGWINCH and SIGCONT, to
// set: a wait that lets them in only while it waits misses none of them.
void add_waking_signals(sigset_t* set);
// Whether the terminal was resized, or the program continued after a stop,
// since the last call.
bool take_resize();
bool take_resume();
// Whether either has happened, without taking it.
bool redraw_pending();

#endif  // TWINFOLD_OS_SIGNALS_H_
