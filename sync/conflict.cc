/*
 * Tells conflicts from other reported pairs, picks the side to keep by fixed choice or
 * modification time, and rewrites the pair's state as a copy.
 */
#include "sync/conflict.h"

namespace {
// -1, 0 or 1 as x is earlier than, the same as or later than y.
int order_of(const timespec& x, const timespec& y) {
  if (x.tv_sec != y.tv_sec) return x.tv_sec < y.tv_sec ? -1 : 1;
  if (x.tv_nsec != y.tv_nsec) return x.tv_nsec < y.tv_nsec ? -1 : 1;
  return 0;
}
}  // namespace

bool is_conflict(const PairState& st) {
  if (st.action_sw != 'E' || !st.a.present || !st.b.present) return false;
  const Why why = st.reason.why;
  return why == Why::kBothChanged || why == Why::kOlderThanRecorded ||
         why == Why::kSameTimeDifferentSizes;
}

char conflict_winner(const PairState& st, Prefer prefer) {
  const int order = order_of(st.a.mtime, st.b.mtime);
  switch (prefer) {
    case Prefer::kA:
      return 'A';
    case Prefer::kB:
      return 'B';
    case Prefer::kNewer:
      // With A at 100 s and B at 90 s order is 1, so A is kept; kOlder would keep B.
      return order == 0 ? 0 : (order > 0 ? 'A' : 'B');
    case Prefer::kOlder:
      return order == 0 ? 0 : (order < 0 ? 'A' : 'B');
    case Prefer::kNone:
      break;
  }
  return 0;
}

// Any winner but 'A' counts as 'B', so a 0 from conflict_winner must be caught before this call.
void settle_conflict(PairState& st, char winner) {
  st.action_sw = winner == 'A' ? 'B' : 'A';
  st.reason = Reason{};
  st.compare_first = false;
}
