// How the command line asks a run to go.
#ifndef TWINFOLD_SYNC_RUN_OPTIONS_H_
#define TWINFOLD_SYNC_RUN_OPTIONS_H_

struct RunOptions {
  bool dry_run = false;  // decide and report every pair, change nothing, make no work file
  bool yes = false;      // start without waiting for Enter, end without waiting for a key
  bool verbose = false;  // each copy on standard error, where that is not the screen
  bool batch = false;    // the run's own: small copies synced together (see update_pair)
  bool quiet = false;    // no screen; on standard error only unsettled pairs and fatal errors
  const char* log_path = nullptr;  // --log=FILE: every event appended to FILE, or none
};

#endif  // TWINFOLD_SYNC_RUN_OPTIONS_H_
