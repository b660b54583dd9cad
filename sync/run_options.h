// How the command line asks a run to go.
#ifndef TWINFOLD_SYNC_RUN_OPTIONS_H_
#define TWINFOLD_SYNC_RUN_OPTIONS_H_

#include <vector>

// Which file of a conflict wins without asking (--prefer); kNone reports it.
enum class Prefer : unsigned char { kNone, kNewer, kOlder, kA, kB };

struct RunOptions {
  bool dry_run = false;  // decide and report every pair, change nothing, make no work file
  bool yes = false;      // start without waiting for Enter, end without waiting for a key
  bool verbose = false;  // each copy on standard error, where that is not the screen
  bool batch = false;    // the run's own: small copies synced together (see update_pair)
  // A conflict the rule orders is settled, its loser first kept as a conflict copy.
  Prefer prefer = Prefer::kNone;
  // Each conflict asked about on its own screen once every other pair was visited.
  bool interactive = false;
  bool delete_missing =
      false;            // --delete: a file deleted on one side is moved to the trash on the other
  int max_delete = 50;  // --max-delete: the percentage of recorded pairs a run may delete
  bool force = false;   // go on when a side is missing for most recorded pairs
  std::vector<const char*> required;  // --require: paths that must be there for the run to start
  bool quiet = false;  // no screen; on standard error only unsettled pairs and fatal errors
  const char* log_path = nullptr;  // --log=FILE: every event appended to FILE, or none
};

#endif  // TWINFOLD_SYNC_RUN_OPTIONS_H_
