#include "sync/reason.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string_view>

namespace {
// The words of each kind, in the order of Why: %c is the side, %s the
// system's error text.
constexpr const char* kWords[] = {
    "",                                                     // kNone
    "the line is too long to be a pair",                    // kLineTooLong
    "not a pair line (a path with a space?)",               // kNotAPairLine
    "the line names only one path",                         // kOnePathOnly
    "the line names no path",                               // kNoPath
    "the settled line would be too long",                   // kSettledLineTooLong
    "cannot read %c: %s",                                   // kCannotRead
    "%c names the control file or rqx.rqx",                 // kNamesRunFile
    "%c is a directory",                                    // kIsDirectory
    "%c is not a regular file",                             // kNotRegularFile
    "both files are missing",                               // kBothMissing
    "the times lie outside what a stamp can tell apart",    // kTimesOutsideStamps
    "the stamps order the files against their true times",  // kStampsMisorder
    "same time, different sizes",                           // kSameTimeDifferentSizes
    "file %c is older than the recorded time",              // kOlderThanRecorded
    "both files changed since the last run",                // kBothChanged
    "cannot write %c: %s",                                  // kCannotWrite
    "%c was removed during the run",                        // kRemovedDuringRun
    "%c appeared during the run",                           // kAppearedDuringRun
    "%c changed during the run",                            // kChangedDuringRun
    "%c is a dangling link",                                // kDanglingLink
    "the directory of %c does not exist",                   // kNoDirectory
    "cannot make a file in the directory of %c: %s",        // kCannotMakeFileBeside
    "%c changed during the copy",                           // kChangedDuringCopy
    "%c appeared during the copy",                          // kAppearedDuringCopy
    "stopped before %c was replaced",                       // kStoppedBeforeReplace
    "cannot keep the owner and group of %c",                // kCannotKeepOwner
    "cannot keep the attributes of %c: %s",                 // kCannotKeepAttributes
    "%c cannot hold the time of its source",                // kCannotHoldTime
    "cannot make the directory of %c: %s",                  // kCannotMakeDirectory
    "the name of a conflict copy of %c would be too long",  // kConflictNameTooLong
    "cannot keep a conflict copy of %c: %s",                // kCannotKeepConflictCopy
    "cannot move %c to the trash: %s",                      // kCannotTrash
};
static_assert(std::size(kWords) == static_cast<size_t>(Why::kCannotTrash) + 1);

constexpr const char* words_of(Why why) {
  return kWords[static_cast<size_t>(why)];
}
}  // namespace

ReasonText reason_text(const Reason& reason) {
  ReasonText out;
  std::string_view words = words_of(reason.why);
  // A reason about the pair as a whole ("names the control file or
  // rqx.rqx") has no side to name.
  if (reason.side == 0 && words.starts_with("%c ")) words.remove_prefix(3);
  const char* error = reason.error > 0 ? std::strerror(reason.error) : "";
  char format[kReasonSize];
  std::snprintf(format, sizeof format, "%.*s", static_cast<int>(words.size()), words.data());
  if (words.find("%c") == std::string_view::npos) {
    std::snprintf(out.text, sizeof out.text, format, error);
  } else {
    std::snprintf(out.text, sizeof out.text, format, reason.side, error);
  }
  return out;
}

Reason reason_of_failed_step(char side, const Status& failed) {
  const std::string_view what = failed.what;
  if (what == "target changed") return reason_of(Why::kChangedDuringCopy, side);
  if (what == "target appeared") return reason_of(Why::kAppearedDuringCopy, side);
  if (what == "stopped") return reason_of(Why::kStoppedBeforeReplace, side);
  if (what == "owner") return reason_of(Why::kCannotKeepOwner, side);
  if (what == "attributes") return reason_of(Why::kCannotKeepAttributes, side, failed.error);
  if (what == "temporary file" && failed.error == ENOENT) return reason_of(Why::kNoDirectory, side);
  // The copy's own temporary name too long is the target's name too long.
  if (what == "temporary file" && failed.error != ENAMETOOLONG) {
    return reason_of(Why::kCannotMakeFileBeside, side, failed.error);
  }
  return reason_of(Why::kCannotWrite, side, failed.error);
}
