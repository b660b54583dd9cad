// SIGINT, SIGTERM and SIGHUP end a run in an orderly way: the handler only
// records the signal, and the run checks it between pairs and between blocks.
#ifndef TWINFOLD_PLATFORM_SIGNALS_H_
#define TWINFOLD_PLATFORM_SIGNALS_H_

void install_signal_handlers();
// The number of the first stop signal received, or 0.
int stop_signal();

#endif  // TWINFOLD_PLATFORM_SIGNALS_H_
