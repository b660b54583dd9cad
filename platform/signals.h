// The signals that would end the program, all caught so that each ends it in
// order (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, the timer, user, resource
// and real-time signals): the handler only records the first, and the run
// checks between pairs and between blocks. After SIGWINCH the screen is drawn
// again.
#ifndef TWINFOLD_PLATFORM_SIGNALS_H_
#define TWINFOLD_PLATFORM_SIGNALS_H_

#include <csignal>

void install_signal_handlers();
// The number of the first stop signal received, or 0.
int stop_signal();
// Adds every signal that stop_signal records, and SIGWINCH, to set: a wait
// that lets them in only while it waits misses none of them.
void add_waking_signals(sigset_t* set);
// Whether the terminal was resized since the last call.
bool take_resize();
// The same, without taking it.
bool redraw_pending();

#endif  // TWINFOLD_PLATFORM_SIGNALS_H_
