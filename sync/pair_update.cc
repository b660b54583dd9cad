#include "sync/pair_update.h"

#include <cstring>

#include "sync/conflict.h"
#include "sync/same_content.h"
#include "sync/stamps.h"

namespace {
constexpr size_t kCompareArea = size_t{2} << 20;  // two blocks of 1 MiB

bool later_or_same(const timespec& x, const timespec& y) {
  return x.tv_sec != y.tv_sec ? x.tv_sec > y.tv_sec : x.tv_nsec >= y.tv_nsec;
}

// Gives path the time want and reads it back: a file system may ignore the
// change, and the next run must find the pair in step.
bool give_time(FileSystem& fs, const char* path, const timespec& want) {
  FileInfo now;
  if (!fs.set_times_at(path, want).ok() || !fs.stat(path, now).ok()) return false;
  uint16_t want_date, want_time, got_date, got_time;
  stamp_words_from_time(want.tv_sec, &want_date, &want_time);
  stamp_words_from_time(now.mtime.tv_sec, &got_date, &got_time);
  return want_date == got_date && want_time == got_time;
}

// The pair's files as a copy of its action sees them.
CopySides sides_of(const ControlRecord& rec, const PairState& st) {
  const bool to_a = st.action_sw == 'A';
  CopySides sides;
  sides.source = to_a ? rec.file_name_b : rec.file_name_a;
  sides.target = to_a ? rec.file_name_a : rec.file_name_b;
  sides.source_seen = to_a ? &st.b : &st.a;
  sides.target_seen = to_a ? &st.a : &st.b;
  sides.from = to_a ? 'B' : 'A';
  sides.to = to_a ? 'A' : 'B';
  return sides;
}
}  // namespace

// A later pair may name the target, under any name: the look-ahead's
// answers that may have changed with it are not used.
void PairUpdater::changed(const CopySides& sides) {
  if (look_ahead_ != nullptr) look_ahead_->changed(sides.target, *sides.target_seen);
}

Outcome PairUpdater::fail(PairState& st, Reason why) {
  st.action_sw = 'E';
  st.reason = why;
  return Outcome::kFailed;
}

// The target of a conflict's copy kept as its conflict copy, after the
// plan (so a copy refused there leaves nothing behind); a dry run only
// finds the name.
bool PairUpdater::keep_loser(const CopySides& sides, const CopyPlan& plan, PairState& st,
                             Reason& why) {
  FileInfo& loser = sides.to == 'A' ? st.a : st.b;
  if (options_.dry_run)
    return keeper_.plan(plan.target, loser, sides.to, conflict_name_.get(), why);
  const bool kept = keeper_.keep(plan.target, loser, sides.to, conflict_name_.get(), why);
  if (look_ahead_ != nullptr) {
    // A later pair may name the new name, or the loser, whose links it changed.
    look_ahead_->changed(conflict_name_.get(), FileInfo{});
    look_ahead_->changed(plan.target, loser);
  }
  return kept;
}

Outcome PairUpdater::copy(const ControlRecord& rec, PairState& st, RecordBuffer& control_rec,
                          bool* held, bool conflict) {
  const bool to_a = st.action_sw == 'A';
  const char* key = to_a ? st.keyb : st.keya;
  const int64_t size = to_a ? st.fsb : st.fsa;
  // A settled line that cannot be recorded would undo the copy's purpose: touch nothing.
  if (!control_line_fits(rec.file_name_a, rec.file_name_b, key, size)) {
    return fail(st, reason_of(Why::kSettledLineTooLong));
  }
  const CopySides sides = sides_of(rec, st);
  Reason why;
  CopyPlan plan;
  if (look_ahead_ != nullptr) look_ahead_->hand_over(sides.source, plan.snapshot);
  if (!copier_.plan(sides, plan, why)) return fail(st, why);
  if (conflict && !keep_loser(sides, plan, st, why)) return fail(st, why);
  if (options_.dry_run) {
    format_control_line(control_rec, rec.file_name_a, rec.file_name_b, key, size);
    return to_a ? Outcome::kDeclinedToA : Outcome::kDeclinedToB;
  }
  // A conflict's copy goes alone: its conflict copy is named as it is made.
  // So does a copy whose caller cannot hold its line (held is null).
  const bool waits = held != nullptr && !conflict && options_.batch && batch_.takes(size);
  if (!waits && batch_.open() && before_alone_) before_alone_();
  Replacement alone;
  Replacement& r = waits ? batch_.next_replacement() : alone;
  if (!copier_.write(sides, plan, r, why)) {
    replacement_abandon(r);  // at once: a waiting place would keep it open
    changed(sides);          // it may have made directories on the way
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
    return copy_outcome(to_a, sides.target_seen->present);
  }
  const bool committed = copier_.commit(sides, r, why);
  changed(sides);
  if (!committed) return fail(st, why);
  format_control_line(control_rec, rec.file_name_a, rec.file_name_b, key, size);
  return copy_outcome(to_a, sides.target_seen->present);
}

// Equal contents: the earlier file is given the later time (not in a dry
// run) and the line records it. False leaves the pair to its usual way.
bool PairUpdater::settle_same(const ControlRecord& rec, PairState& st, RecordBuffer& control_rec) {
  if (!st.compare_first) return false;
  const bool a_later = later_or_same(st.a.mtime, st.b.mtime);
  const char* key = a_later ? st.keya : st.keyb;
  if (!control_line_fits(rec.file_name_a, rec.file_name_b, key, st.fsa)) return false;
  if (compare_area_ == nullptr) compare_area_ = std::make_unique<char[]>(kCompareArea);
  if (!same_content(fs_, rec.file_name_a, st.a, rec.file_name_b, st.b,
                    {compare_area_.get(), kCompareArea})) {
    return false;
  }
  if (!options_.dry_run) {
    const char* earlier = a_later ? rec.file_name_b : rec.file_name_a;
    const timespec& later = a_later ? st.a.mtime : st.b.mtime;
    const bool given = give_time(fs_, earlier, later);
    if (look_ahead_ != nullptr) look_ahead_->changed(earlier, a_later ? st.b : st.a);
    if (!given) return false;
  }
  format_control_line(control_rec, rec.file_name_a, rec.file_name_b, key, st.fsa);
  st.action_sw = 'D';
  return true;
}

Outcome PairUpdater::update(const ControlRecord& rec, PairState& st, RecordBuffer& control_rec,
                            bool* held) {
  if (held != nullptr) *held = false;
  conflict_name_[0] = '\0';
  if (settle_same(rec, st, control_rec)) return Outcome::kSameContent;
  if (options_.prefer != Prefer::kNone && is_conflict(st)) {
    const char winner = conflict_winner(st, options_.prefer);
    if (winner == 0) return Outcome::kFailed;  // equal times: reported as before
    settle_conflict(st, winner);
    return copy(rec, st, control_rec, held, true);
  }
  if (st.action_sw == 'A' || st.action_sw == 'B') return copy(rec, st, control_rec, held);
  if (st.action_sw == 'D') {
    if (!format_control_line(control_rec, rec.file_name_a, rec.file_name_b, st.keyb, st.fsa)) {
      return fail(st, reason_of(Why::kSettledLineTooLong));
    }
    return Outcome::kInStep;
  }
  return Outcome::kFailed;
}

Outcome PairUpdater::settle_conflict_as(const ControlRecord& rec, PairState& st,
                                        RecordBuffer& control_rec, char winner) {
  conflict_name_[0] = '\0';
  settle_conflict(st, winner);
  bool held = false;
  return copy(rec, st, control_rec, &held, true);
}
