// The screen of one conflict in a run with --interactive: both paths, each
// file's time and size and whether it changed since the recorded stamp,
// and the keys; then the key the user chose.
#ifndef TWINFOLD_SYNC_CONFLICT_SCREEN_H_
#define TWINFOLD_SYNC_CONFLICT_SCREEN_H_

#include "sync/control_record.h"
#include "sync/pair_state.h"

enum class ConflictChoice : unsigned char { kKeepA, kKeepB, kKeepBoth, kSkip, kSkipAll };

// The choice a key makes, or false for a key that does nothing: a, b, k
// (where the times can be ordered), s, q in either case, and Escape.
bool conflict_choice_of(int key, bool orderable, ConflictChoice* choice);
// Draws the screen of conflict number of count and waits for a key that
// chooses; the end of the input and a stop signal skip all that remain.
ConflictChoice ask_conflict(const ControlRecord& rec, const PairState& st, long number, long count);

#endif  // TWINFOLD_SYNC_CONFLICT_SCREEN_H_
