#ifndef TWINFOLD_SYNC_DECIDE_H_
#define TWINFOLD_SYNC_DECIDE_H_

#include <cstdint>

#include "sync/control_record.h"
#include "sync/pair_state.h"

// Settles st.action_sw to 'A', 'B', 'D' or 'E' from which files are present,
// their stamp texts and sizes and the recorded stamp; builds st.keyc. Stamp
// texts that hide a difference of true times, or order the files against
// them, settle nothing ('E'). After the in-step test, a file whose size is not
// the recorded size (when one is known) has changed whatever its time.
// st.compare_first is set beside a pair reported as changed on both sides,
// or a first-run copy between files of different times, when the sizes are
// equal: the update compares the contents before it copies or reports.
void settle_action(const ControlRecord& rec, PairState& st);

// The recorded size, or -1 when it is not known: missing, -1 (or any other
// negative) or beyond 64 bits.
int64_t recorded_size(const ControlRecord& rec);

#endif  // TWINFOLD_SYNC_DECIDE_H_
