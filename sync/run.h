#ifndef TWINFOLD_SYNC_RUN_H_
#define TWINFOLD_SYNC_RUN_H_

#include "sync/run_options.h"

// Exit statuses of a run.
constexpr int kExitSettled = 0;   // every pair settled, or the user declined at the start
constexpr int kExitReported = 1;  // the run ended and one or more pairs were reported
constexpr int kExitFailed = 2;    // the run could not start, or the control file was not replaced

// The whole run over the control file at control_path: start screen,
// confirmation, record loop, replacement of the control file, closing screens.
int run_twinfold(const char* control_path, const RunOptions& options = RunOptions{});

#endif  // TWINFOLD_SYNC_RUN_H_
