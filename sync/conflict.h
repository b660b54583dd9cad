// Conflicts: the pairs the decision reports because both files changed, or
// one went back before the recorded stamp, or the two share a stamp with
// different sizes. --prefer settles them by a rule; free of the platform.
#ifndef TWINFOLD_SYNC_CONFLICT_H_
#define TWINFOLD_SYNC_CONFLICT_H_

#include "sync/pair_state.h"
#include "sync/run_options.h"

// Whether a decided pair ('E' and its reason) is a conflict.
bool is_conflict(const PairState& st);

// The letter of the file the rule keeps, 'A' or 'B', or 0 when the rule
// cannot order the pair (newer or older with equal times to the
// nanosecond, or no rule).
char conflict_winner(const PairState& st, Prefer prefer);

// Turns a conflict into the copy that keeps winner: action_sw 'B' (A over B)
// for winner 'A', 'A' for winner 'B'.
void settle_conflict(PairState& st, char winner);

#endif  // TWINFOLD_SYNC_CONFLICT_H_
