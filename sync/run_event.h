// What a run tells of itself, as values: each event goes through the one
// reporter to standard error, the record after the screens and the log, as
// the options say; the words are made only there.
#ifndef TWINFOLD_SYNC_RUN_EVENT_H_
#define TWINFOLD_SYNC_RUN_EVENT_H_

#include <string>
#include <string_view>

// A new outcome (a conflict copy, a deletion to the trash, a dropped line, a
// stop for a vanished side) is a kind here, its words in words_of
// (run_event.cc), its place in Reporter::told, and a call of Reporter::send.
enum class EventKind : unsigned char {
  kCopied,                 // path_a, the source, over path_b
  kMade,                   // path_b, missing, made from path_a
  kWouldCopy,              // a dry run's copy of path_a over path_b
  kDirectoryMade,          // path_a, made for a copy
  kWouldMakeDirectory,     // path_a, in a dry run
  kSameContent,            // path_a and path_b settled without a copy; detail follows
  kOtherLinks,             // path_a, a replaced target, had number other names
  kLeftoverRemoved,        // path_a, an earlier run's unfinished copy
  kConflictCopy,           // path_a: a conflict's loser kept under this name
  kWouldKeepConflictCopy,  // path_a, in a dry run
  kTrashed,                // path_a moved to the trash; detail: which side was deleted
  kWouldTrash,             // path_a, in a dry run
  kGoneFromBoth,           // path_a and path_b both gone: the line dropped
  kDroppedLine,            // path_a: a dropped line as read, so it can be put back
  kWouldDropLine,          // path_a, in a dry run
  kUnsettled,              // path_a and path_b not settled; detail: the reason
  kSummary,                // detail: the run's counts
  kNote,                   // detail: the program's own words (the log's start and end)
};

// Whether an event of kind is a change the run made (or would make), which
// the record lists after the unsettled pairs.
constexpr bool is_change(EventKind kind) {
  return kind != EventKind::kUnsettled && kind != EventKind::kSummary && kind != EventKind::kNote;
}

struct RunEvent {
  EventKind kind = EventKind::kNote;
  std::string_view path_a = {};
  std::string_view path_b = {};
  std::string_view detail = {};
  long long number = 0;
};

// How a line shows outside text: quoted as `ls -b` does (a stream that is
// no terminal), as the screen's stand-ins (the record on the terminal), or
// with the control file's escapes (the log, one event a line).
enum class PathStyle : unsigned char { kQuoted, kShown, kEscaped };

// path appended to out in style.
void append_styled_path(std::string& out, std::string_view path, PathStyle style);
// The event's words, without the program's name or a line end, appended to out.
void append_event_text(std::string& out, const RunEvent& event, PathStyle style);

#endif  // TWINFOLD_SYNC_RUN_EVENT_H_
