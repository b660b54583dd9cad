#include "sync/reason.h"

#include <cstdio>
#include <cstring>
#include <string_view>

namespace {
// The words of each kind: %c is the side, %s the system's error text.
constexpr const char* words_of(Why why) {
  switch (why) {
    case Why::kNone:
      return "";
    case Why::kLineTooLong:
      return "the line is too long to be a pair";
    case Why::kNotAPairLine:
      return "not a pair line (a path with a space?)";
    case Why::kOnePathOnly:
      return "the line names only one path";
    case Why::kNoPath:
      return "the line names no path";
    case Why::kSettledLineTooLong:
      return "the settled line would be too long";
    case Why::kCannotRead:
      return "cannot read %c: %s";
    case Why::kNamesRunFile:
      return "%c names the control file or rqx.rqx";
    case Why::kIsDirectory:
      return "%c is a directory";
    case Why::kNotRegularFile:
      return "%c is not a regular file";
    case Why::kBothMissing:
      return "both files are missing";
    case Why::kTimesOutsideStamps:
      return "the times lie outside what a stamp can tell apart";
    case Why::kStampsMisorder:
      return "the stamps order the files against their true times";
    case Why::kSameTimeDifferentSizes:
      return "same time, different sizes";
    case Why::kOlderThanRecorded:
      return "file %c is older than the recorded time";
    case Why::kBothChanged:
      return "both files changed since the last run";
    case Why::kCannotWrite:
      return "cannot write %c: %s";
    case Why::kRemovedDuringRun:
      return "%c was removed during the run";
    case Why::kAppearedDuringRun:
      return "%c appeared during the run";
    case Why::kChangedDuringRun:
      return "%c changed during the run";
    case Why::kDanglingLink:
      return "%c is a dangling link";
    case Why::kNoDirectory:
      return "the directory of %c does not exist";
    case Why::kCannotMakeFileBeside:
      return "cannot make a file in the directory of %c: %s";
    case Why::kChangedDuringCopy:
      return "%c changed during the copy";
    case Why::kAppearedDuringCopy:
      return "%c appeared during the copy";
    case Why::kStoppedBeforeReplace:
      return "stopped before %c was replaced";
    case Why::kCannotKeepOwner:
      return "cannot keep the owner and group of %c";
    case Why::kCannotKeepAttributes:
      return "cannot keep the attributes of %c: %s";
    case Why::kCannotHoldTime:
      return "%c cannot hold the time of its source";
  }
  return "";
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
