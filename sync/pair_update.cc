#include "sync/pair_update.h"

#include <cstring>

Outcome PairUpdater::fail(PairState& st, Reason why) {
  st.action_sw = 'E';
  st.reason = why;
  return Outcome::kFailed;
}

Outcome PairUpdater::copy(const ControlRecord& rec, PairState& st, RecordBuffer& control_rec,
                          bool* held) {
  const bool to_a = st.action_sw == 'A';
  const char* key = to_a ? st.keyb : st.keya;
  const int64_t size = to_a ? st.fsb : st.fsa;
  // A settled line that cannot be recorded would undo the copy's purpose: touch nothing.
  if (!control_line_fits(rec.file_name_a, rec.file_name_b, key, size)) {
    return fail(st, reason_of(Why::kSettledLineTooLong));
  }
  CopySides sides;
  sides.source = to_a ? rec.file_name_b : rec.file_name_a;
  sides.target = to_a ? rec.file_name_a : rec.file_name_b;
  sides.source_seen = to_a ? &st.b : &st.a;
  sides.target_seen = to_a ? &st.a : &st.b;
  sides.from = to_a ? 'B' : 'A';
  sides.to = to_a ? 'A' : 'B';
  Reason why;
  CopyPlan plan;
  if (!copier_.plan(sides, plan, why)) return fail(st, why);
  if (options_.dry_run) {
    format_control_line(control_rec, rec.file_name_a, rec.file_name_b, key, size);
    return to_a ? Outcome::kDeclinedToA : Outcome::kDeclinedToB;
  }
  const bool waits = options_.batch && batch_.takes(*sides.target_seen, size);
  Replacement alone;
  Replacement& r = waits ? batch_.next_replacement() : alone;
  if (!copier_.write(sides, plan, r, why)) {
    replacement_abandon(r);  // at once: a waiting place would keep it open
    return fail(st, why);
  }
  if (waits) {
    format_control_line(*settled_, rec.file_name_a, rec.file_name_b, key, size);
    if (!batch_.hold_copy(sides.to, *sides.target_seen, control_rec, *settled_, why)) {
      return fail(st, why);
    }
    std::memcpy(control_rec.text, settled_->text, settled_->len + 1);
    control_rec.len = settled_->len;
    control_rec.too_long = false;
    *held = true;
    return copy_outcome(to_a, true);
  }
  if (!copier_.commit(sides, r, why)) return fail(st, why);
  // A later pair may name the file just written, under any name.
  if (look_ahead_ != nullptr) look_ahead_->invalidate();
  format_control_line(control_rec, rec.file_name_a, rec.file_name_b, key, size);
  return copy_outcome(to_a, sides.target_seen->present);
}

Outcome PairUpdater::update(const ControlRecord& rec, PairState& st, RecordBuffer& control_rec,
                            bool* held) {
  *held = false;
  if (st.action_sw == 'A' || st.action_sw == 'B') return copy(rec, st, control_rec, held);
  if (st.action_sw == 'D') {
    if (!format_control_line(control_rec, rec.file_name_a, rec.file_name_b, st.keyb, st.fsa)) {
      return fail(st, reason_of(Why::kSettledLineTooLong));
    }
    return Outcome::kInStep;
  }
  return Outcome::kFailed;
}
