// Which pairs wait for the end of the pass, and the count that decides
// whether their actions may happen: a pair whose action would make a missing
// file (of a pair in step once) is kept until every pair has been seen, so that a side missing for
// most recorded pairs (an unmounted drive, a renamed directory) is found
// before anything is made there.
#ifndef TWINFOLD_SYNC_DEFERRAL_H_
#define TWINFOLD_SYNC_DEFERRAL_H_

#include <string>
#include <string_view>

#include "sync/control_record.h"
#include "sync/pair_state.h"
#include "sync/run_options.h"

// What a pair kept for the end of the pass is to do there.
enum class Deferral : unsigned char {
  kNone,      // nothing kept: the pair goes its usual way at once
  kMake,      // its missing file is made from the other
  kDelete,    // --delete: one file gone, the other unchanged since the stamp: to the trash
  kGoneBoth,  // --delete: both files gone: the line is dropped
};

// Whether the pair's settled action waits for the end of the pass, and as
// what: a pair with a recorded stamp whose file is missing on one side (and,
// with --delete, one whose files are both missing). A new pair (no stamp)
// tells nothing of a missing drive, and is never a deletion: it goes at once.
// With --delete, a missing file (nothing at all at its path) whose other
// file is unchanged since the stamp — the same stamp text, true to its
// time, and the recorded size — was deleted; a changed one is made again.
Deferral deferral_of(const ControlRecord& rec, const PairState& st, const RunOptions& options);

// Whether the pair's line records a stamp (a date and a time): only such a
// pair was in step once, so only its missing file may mean a missing drive.
// A line inspection refused as no pair line has none.
bool has_recorded_stamp(const ControlRecord& rec, const PairState& st);

// A side missing for at least half of the pairs with a recorded stamp, and
// for at least kVanishedLeast of them; or, with --delete, both sides.
constexpr char kBothSides = '2';
struct VanishedSide {
  char side = 0;  // 'A' or 'B', kBothSides; 0 when no side vanished
  long missing = 0;
  long recorded = 0;
  std::string_view first;  // the first missing path of that side
};
constexpr long kVanishedLeast = 3;

// The pairs of the pass as the vanished-side check counts them.
class SideCount {
 public:
  // One pair with its deferral: recorded when its line has a stamp; missing
  // on a side when kept to make (or delete) there while the other is present.
  void add(const ControlRecord& rec, const PairState& st, Deferral kind);
  VanishedSide vanished() const;
  long recorded() const { return recorded_; }

 private:
  long recorded_ = 0;
  long missing_a_ = 0, missing_b_ = 0;
  long missing_both_ = 0;  // with --delete: pairs gone from both sides
  std::string first_a_, first_b_, first_both_;
};

#endif  // TWINFOLD_SYNC_DEFERRAL_H_
