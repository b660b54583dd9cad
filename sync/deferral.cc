#include "sync/deferral.h"

Deferral deferral_of(const ControlRecord& rec, const PairState& st, const RunOptions& /*options*/) {
  if (!has_recorded_stamp(rec)) return Deferral::kNone;
  if (st.action_sw == 'A' && !st.a.present) return Deferral::kMake;
  if (st.action_sw == 'B' && !st.b.present) return Deferral::kMake;
  return Deferral::kNone;
}

bool has_recorded_stamp(const ControlRecord& rec) {
  return rec.date_of_rec[0] != '\0' && rec.time_of_rec[0] != '\0' && names_a_pair(rec);
}

void SideCount::add(const ControlRecord& rec, const PairState& st, Deferral kind) {
  if (!has_recorded_stamp(rec)) return;
  ++recorded_;
  if (kind == Deferral::kNone || st.a.present == st.b.present) return;
  if (!st.a.present) {
    if (missing_a_++ == 0) first_a_ = rec.file_name_a;
  } else {
    if (missing_b_++ == 0) first_b_ = rec.file_name_b;
  }
}

VanishedSide SideCount::vanished() const {
  const bool a_more = missing_a_ >= missing_b_;
  const long missing = a_more ? missing_a_ : missing_b_;
  if (missing < kVanishedLeast || 2 * missing < recorded_) return {};
  return {a_more ? 'A' : 'B', missing, recorded_, a_more ? first_a_ : first_b_};
}
