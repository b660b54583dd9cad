#ifndef TWINFOLD_SYNC_INSPECT_H_
#define TWINFOLD_SYNC_INSPECT_H_

#include "sync/control_record.h"
#include "sync/pair_state.h"

// Learns the status of both files of the pair, opening neither, and fills st
// with their stamps, sizes and stamp texts; action_sw becomes ' ', or 'E'
// when a status query failed, a file is the run's own control or work file,
// or the line names no pair (see names_a_pair): then nothing is queried.
// A pair inspected again (look_ahead false) is queried in line.
void inspect_pair(const ControlRecord& rec, PairState& st, bool look_ahead = true);

#endif  // TWINFOLD_SYNC_INSPECT_H_
