/*
 * Sorts out pairs whose action must wait until the whole pass is known, and counts missing files
 * to tell a vanished side from single losses. The kind that deferral_of returns is handed to
 * SideCount::add with the same pair. vanished reads the totals, so it means something only once
 * every pair has been added.
 */
#include "sync/deferral.h"

#include <cstring>
#include <string_view>

#include "sync/decide.h"

namespace {
// Whether the file of side a (else b) is as the line records it.
bool unchanged_since_record(const ControlRecord& rec, const PairState& st, bool a) {
  const int64_t size = recorded_size(rec);
  if (size < 0 || (a ? st.fsa : st.fsb) != size || (a ? st.clamped_a : st.clamped_b)) return false;
  const std::string_view key = a ? st.keya : st.keyb;
  const std::string_view date = rec.date_of_rec;
  const std::string_view time = rec.time_of_rec;
  // The length test comes first: it keeps the index in bounds and the two parts from overlapping.
  // A 10-character date and an 8-character time need a key of 19.
  return key.size() == date.size() + 1 + time.size() && key.starts_with(date) &&
         key[date.size()] == ' ' && key.ends_with(time);
}
}  // namespace

Deferral deferral_of(const ControlRecord& rec, const PairState& st, const RunOptions& options) {
  if (!has_recorded_stamp(rec, st)) return Deferral::kNone;
  const bool both_gone = st.action_sw == 'E' && st.reason.why == Why::kBothMissing;
  if (options.delete_missing && both_gone) return Deferral::kGoneBoth;
  const bool make_a = st.action_sw == 'A' && !st.a.present;
  const bool make_b = st.action_sw == 'B' && !st.b.present;
  if (!make_a && !make_b) return Deferral::kNone;
  const bool gone = (make_a ? st.a.mode : st.b.mode) == 0;  // nothing at all at its path
  // make_b picks the surviving side: with B missing, A is the file compared.
  if (options.delete_missing && gone && unchanged_since_record(rec, st, make_b)) {
    return Deferral::kDelete;
  }
  return Deferral::kMake;
}

bool has_recorded_stamp(const ControlRecord& rec, const PairState& st) {
  const Why why = st.reason.why;
  const bool refused_line = why == Why::kLineTooLong || why == Why::kNotAPairLine ||
                            why == Why::kOnePathOnly || why == Why::kNoPath;
  return rec.date_of_rec[0] != '\0' && rec.time_of_rec[0] != '\0' && !refused_line;
}

void SideCount::add(const ControlRecord& rec, const PairState& st, Deferral kind) {
  if (!has_recorded_stamp(rec, st)) return;
  ++recorded_;
  if (kind == Deferral::kGoneBoth) {
    if (missing_both_++ == 0) first_both_ = rec.file_name_a;
    return;
  }
  // Pairs that are not deferred still count in recorded_, the total that vanished measures
  // against.
  if (kind == Deferral::kNone || st.a.present == st.b.present) return;
  if (!st.a.present) {
    if (missing_a_++ == 0) first_a_ = rec.file_name_a;
  } else {
    if (missing_b_++ == 0) first_b_ = rec.file_name_b;
  }
}

VanishedSide SideCount::vanished() const {
  const auto most = [this](long missing) {
    // 3 missing of 6 is enough, 3 of 7 is not, and 2 of 2 falls short of the minimum.
    return missing >= kVanishedLeast && 2 * missing >= recorded_;
  };
  // A tie names A. Testing the larger count is enough, since the smaller cannot pass when it
  // fails.
  const bool a_more = missing_a_ >= missing_b_;
  const long missing = a_more ? missing_a_ : missing_b_;
  // The path returned is a view into this object's string, so it must not outlive the SideCount.
  if (most(missing)) return {a_more ? 'A' : 'B', missing, recorded_, a_more ? first_a_ : first_b_};
  // Both sides gone for most pairs (--delete would drop their lines): both
  // drives unmounted, or a run from a directory the paths are not taken from.
  if (most(missing_both_)) return {kBothSides, missing_both_, recorded_, first_both_};
  return {};
}
