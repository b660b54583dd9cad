#include "sync/conflict_round.h"

#include <cstring>

#include "screen/screen.h"
#include "sync/conflict.h"
#include "sync/conflict_screen.h"
#include "sync/decide.h"

bool ConflictRound::is_put_off(const PairState& st, Outcome outcome) {
  return outcome == Outcome::kFailed && is_conflict(st);
}

bool ConflictRound::put_off(TextWriter& work, const RecordBuffer& line) {
  const int64_t at = text_offset(work);
  write_control_record(work, line);
  return spill_.add(at, text_offset(work) - at, line);
}

// The spilled conflict in entry_, inspected and decided again, then asked
// about and carried out (or reported); line_ its line as the work file is to hold it.
void ConflictRound::settle(bool ask) {
  split_control_line(entry_->line, *rec_);
  std::memcpy(line_->text, entry_->line.text, entry_->line.len + 1);
  line_->len = entry_->line.len;
  line_->too_long = false;
  st_ = PairState();
  inspector_.inspect(*rec_, st_, false);
  settle_action(*rec_, st_);
  ++number_;
  Outcome outcome = Outcome::kFailed;
  char winner = 0;
  if (!is_conflict(st_)) {
    // Changed since the pass: nothing is done on a premise the screen did not show.
    st_.action_sw = 'E';
    st_.reason = reason_of(Why::kChangedDuringRun);
  } else if (ask && !skip_all_) {
    const ConflictChoice choice = ask_conflict(*rec_, st_, number_, spill_.count());
    if (choice == ConflictChoice::kKeepA) winner = 'A';
    if (choice == ConflictChoice::kKeepB) winner = 'B';
    if (choice == ConflictChoice::kKeepBoth) winner = conflict_winner(st_, Prefer::kNewer);
    skip_all_ = choice == ConflictChoice::kSkipAll;
    if (winner != 0) outcome = updater_.settle_conflict_as(*rec_, st_, *line_, winner);
  }
  const char* kept = winner != 0 ? updater_.conflict_copy() : nullptr;
  if (kept != nullptr) reporter_.conflict_copy_kept(kept);
  const nlink_t links = (st_.action_sw == 'A' ? st_.a : st_.b).nlink;
  reporter_.pair_done(*rec_, entry_->line, outcome, st_.reason, links);
}

// The next conflict settled into swap; false after the last.
bool ConflictRound::next_swap(LineSwap& swap, bool ask) {
  while (spill_.next(*entry_)) {
    settle(ask);
    const bool same = line_->len == entry_->line.len &&
                      std::memcmp(line_->text, entry_->line.text, line_->len) == 0;
    if (same) continue;
    swap.offset = entry_->offset;
    swap.len = entry_->len;
    swap.text = {line_->text, line_->len};
    return true;
  }
  return false;
}

void ConflictRound::run(TextWriter& work, const char* dir, bool ask,
                        const std::function<bool(LineSwap&)>& other) {
  if (spill_.count() > 0) spill_.rewind();
  // Each conflict is asked about when the splice comes to its line.
  MergedSwaps swaps(
      [this, ask](LineSwap& swap) { return spill_.count() > 0 && next_swap(swap, ask); }, other);
  text_splice(work, dir, [&swaps](LineSwap& swap) { return swaps.next(swap); });
  // Those the splice did not reach (the work file failed) are still reported.
  while (spill_.next(*entry_)) settle(false);
  if (ask && spill_.count() > 0) cls();
}
