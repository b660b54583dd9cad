// How one pair ended: every pair of a run ends with exactly one outcome,
// which the reporter turns into rows, counts and lines.
#ifndef TWINFOLD_SYNC_OUTCOME_H_
#define TWINFOLD_SYNC_OUTCOME_H_

enum class Outcome : unsigned char {
  kInStep,       // nothing to copy; the line refreshed
  kSameContent,  // both changed alike: no copy, both given the later time; counted in step
  kCopiedToA,    // file A rewritten from file B
  kCopiedToB,    // file B rewritten from file A
  kMadeA,        // file A was missing and was made from file B
  kMadeB,        // file B was missing and was made from file A
  kDeclinedToA,  // a copy to A planned and not made, as a dry run makes none
  kDeclinedToB,
  kFailed,  // not settled: reported with its reason, the line kept as read
  // With --delete, a pair with a recorded stamp, its line dropped (a dry run: would be):
  kDeletedOnA,    // A is gone and B was unchanged: B moved to the trash
  kDeletedOnB,    // B is gone and A was unchanged: A moved to the trash
  kGoneFromBoth,  // both files gone: nothing to trash
};

constexpr bool is_deletion(Outcome outcome) {
  return outcome == Outcome::kDeletedOnA || outcome == Outcome::kDeletedOnB;
}

constexpr bool is_copy(Outcome outcome) {
  return outcome == Outcome::kCopiedToA || outcome == Outcome::kCopiedToB ||
         outcome == Outcome::kMadeA || outcome == Outcome::kMadeB;
}

constexpr Outcome copy_outcome(bool to_a, bool target_present) {
  if (to_a) return target_present ? Outcome::kCopiedToA : Outcome::kMadeA;
  return target_present ? Outcome::kCopiedToB : Outcome::kMadeB;
}

#endif  // TWINFOLD_SYNC_OUTCOME_H_
