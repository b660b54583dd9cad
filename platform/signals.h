// The signals that would end the program, all caught so that each ends it in
// order (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, the timer, user, resource
// and real-time signals): the handler only records the first, and the run
// checks between pairs and between blocks.
#ifndef TWINFOLD_PLATFORM_SIGNALS_H_
#define TWINFOLD_PLATFORM_SIGNALS_H_

#include <csignal>

void install_signal_handlers();
// The number of the first stop signal received, or 0.
int stop_signal();
// Adds every signal that stop_signal records to set: a wait that lets them
// in only while it waits misses none of them.
void add_waking_signals(sigset_t* set);

#endif  // TWINFOLD_PLATFORM_SIGNALS_H_
