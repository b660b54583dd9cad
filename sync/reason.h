// Why a pair was not settled, as a value: the kind, the side it concerns and
// the system's error where one was reported. The words are made only where
// they are shown (reason_text), so no failure site builds a string.
#ifndef TWINFOLD_SYNC_REASON_H_
#define TWINFOLD_SYNC_REASON_H_

#include <cstddef>

#include "os/status.h"

constexpr int kReasonSize = 160;  // the words of a reason, with their NUL

enum class Why : unsigned char {
  kNone,
  // The line
  kLineTooLong,
  kNotAPairLine,
  kOnePathOnly,
  kNoPath,
  kSettledLineTooLong,
  // What inspection and the decision found
  kCannotRead,
  kNamesRunFile,
  kIsDirectory,
  kNotRegularFile,
  kBothMissing,
  kTimesOutsideStamps,
  kStampsMisorder,
  kSameTimeDifferentSizes,
  kOlderThanRecorded,
  kBothChanged,
  // What a copy's plan and stages found
  kCannotWrite,
  kRemovedDuringRun,
  kAppearedDuringRun,
  kChangedDuringRun,
  kDanglingLink,
  kNoDirectory,
  kCannotMakeFileBeside,
  kChangedDuringCopy,
  kAppearedDuringCopy,
  kStoppedBeforeReplace,
  kCannotKeepOwner,
  kCannotKeepAttributes,
  kCannotHoldTime,
  kCannotMakeDirectory,
  // What keeping a conflict's loser found
  kConflictNameTooLong,
  kCannotKeepConflictCopy,
  // What a deletion (--delete) found
  kCannotTrash,
};

struct Reason {
  Why why = Why::kNone;
  char side = 0;  // 'A' or 'B' where the reason names one, else 0
  int error = 0;  // errno where the system gave one, else 0

  bool operator==(const Reason&) const = default;
};

constexpr Reason reason_of(Why why, char side = 0, int error = 0) {
  return Reason{why, side, error};
}

// The reason in plain words, as the screen and standard error show it.
struct ReasonText {
  char text[kReasonSize];
};
ReasonText reason_text(const Reason& reason);

// Why a copy onto side failed at the step status names (a replacement's
// step, or a write of the copy).
Reason reason_of_failed_step(char side, const Status& failed);

#endif  // TWINFOLD_SYNC_REASON_H_
