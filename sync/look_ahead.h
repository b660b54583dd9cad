// Status queries of the pairs ahead, for control files whose paths lie on a
// slow file system (a network share): once queries in line prove slow, the
// next pairs' paths are read ahead from the control file and queried in the
// background, while the run still decides each pair in order. On a local
// disk it never starts, since the hand-offs would cost more than they save.
#ifndef TWINFOLD_SYNC_LOOK_AHEAD_H_
#define TWINFOLD_SYNC_LOOK_AHEAD_H_

#include "os/file_info.h"
#include "os/status.h"
#include "sync/control_record.h"

// The run reads its control file from control_path; queries go in line for now.
void look_ahead_begin(const char* control_path);
// Ends the background queries and closes what look-ahead opened.
void look_ahead_end();
// The status of both files of rec, the next pair in the control file's
// order: answered ahead where that answer is for the same paths and no copy
// was made since, else queried now.
void look_ahead_query(const ControlRecord& rec, FileInfo info[2], Status status[2]);
// A copy changed a file: answers queried before now are not used.
void look_ahead_invalidate();

#endif  // TWINFOLD_SYNC_LOOK_AHEAD_H_
