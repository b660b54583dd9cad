#include "sync/reporter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "screen/quote.h"
#include "screen/screen.h"
#include "screen/terminal.h"
#include "screen/text_cells.h"

namespace {
constexpr std::string_view kErrorHead = "error with ";
constexpr std::string_view kErrorTail = " \n";
// An error line from row 15 is cut at row 18, never scrolling; its reason
// follows on the row below it, at most row 19.
constexpr int kErrorRow = 15;
constexpr int kErrorLastRow = 18;
constexpr int kReasonLastRow = 19;
constexpr int kReasonColumn = 10;
constexpr int kReasonCells = 80 - kReasonColumn + 1;  // to the 80th column, never wrapping
}  // namespace

void Reporter::count(Outcome outcome) {
  ++tally_.pairs;
  if (is_deletion(outcome)) {
    ++tally_.deleted;
  } else if (outcome == Outcome::kGoneFromBoth) {
    ++tally_.gone;
  } else if (outcome == Outcome::kInStep || outcome == Outcome::kSameContent) {
    ++tally_.in_step;
  } else if (outcome == Outcome::kFailed) {
    ++tally_.reported;
  } else {
    ++tally_.copied;
  }
}

// "twinfold: VERB SOURCE over TARGET": a dry run's always, a copy made with --verbose.
void Reporter::tell_copy(const ControlRecord& rec, Outcome outcome) {
  const bool declined = outcome == Outcome::kDeclinedToA || outcome == Outcome::kDeclinedToB;
  const bool to_a = outcome == Outcome::kCopiedToA || outcome == Outcome::kMadeA ||
                    outcome == Outcome::kDeclinedToA;
  EventKind kind = EventKind::kCopied;
  if (declined) {
    kind = EventKind::kWouldCopy;
  } else if (outcome == Outcome::kMadeA || outcome == Outcome::kMadeB) {
    kind = EventKind::kMade;
  }
  send({.kind = kind,
        .path_a = to_a ? rec.file_name_b : rec.file_name_a,
        .path_b = to_a ? rec.file_name_a : rec.file_name_b});
}

// "twinfold: TARGET had 2 other links, which keep the old content": a rename
// replaces one name of a file, and the others still name the old inode.
void Reporter::tell_links(const ControlRecord& rec, Outcome outcome, nlink_t target_links) {
  const bool over_a = outcome == Outcome::kCopiedToA;
  if ((!over_a && outcome != Outcome::kCopiedToB) || target_links < 2) return;
  send({.kind = EventKind::kOtherLinks,
        .path_a = over_a ? rec.file_name_a : rec.file_name_b,
        .number = static_cast<long long>(target_links - 1)});
}

// The file moved to the trash (or "gone from both sides"), then the dropped
// line as read, so that it can be put back: with --verbose, or in a dry run.
void Reporter::tell_dropped(const ControlRecord& rec, const RecordBuffer& line, Outcome outcome) {
  const bool dry = options_.dry_run;
  if (outcome == Outcome::kGoneFromBoth) {
    send({.kind = EventKind::kGoneFromBoth, .path_a = rec.file_name_a, .path_b = rec.file_name_b});
  } else {
    const bool on_a = outcome == Outcome::kDeletedOnA;
    send({.kind = dry ? EventKind::kWouldTrash : EventKind::kTrashed,
          .path_a = on_a ? rec.file_name_b : rec.file_name_a,
          .detail = on_a ? "deleted on A" : "deleted on B"});
  }
  std::string_view text(line.text, line.len);
  send({.kind = dry ? EventKind::kWouldDropLine : EventKind::kDroppedLine,
        .path_a = text.substr(0, text.find('\n'))});
}

void Reporter::pair_done(const ControlRecord& rec, const RecordBuffer& line, Outcome outcome,
                         const Reason& reason, nlink_t target_links) {
  count(outcome);
  if (outcome == Outcome::kFailed && options_.quiet) {
    const ReasonText words = reason_text(reason);
    send({.kind = EventKind::kUnsettled,
          .path_a = rec.file_name_a,
          .path_b = rec.file_name_b,
          .detail = words.text});
  } else if (outcome == Outcome::kFailed) {
    show_error_line(rec, line, reason);
  } else if (outcome == Outcome::kSameContent) {
    // "twinfold: same content in A and B, both given the later time" with --verbose.
    send({.kind = EventKind::kSameContent,
          .path_a = rec.file_name_a,
          .path_b = rec.file_name_b,
          .detail = options_.dry_run ? "" : ", both given the later time"});
  } else if (is_deletion(outcome) || outcome == Outcome::kGoneFromBoth) {
    tell_dropped(rec, line, outcome);
  } else if (outcome != Outcome::kInStep) {
    tell_copy(rec, outcome);
    tell_links(rec, outcome, target_links);
  }
}

// The reason under its error line: on the row below the line where standard
// output is the screen, else on row 16; and as the event of an unsettled
// pair, "twinfold: PATH_A PATH_B: REASON".
void Reporter::show_reason() {
  send({.kind = EventKind::kUnsettled,
        .path_a = line_pair_->file_name_a,
        .path_b = line_pair_->file_name_b,
        .detail = line_reason_.text});
  locate(terminal_is_stream(1) ? std::clamp(text_end_row_ + 1, kErrorRow + 1, kReasonLastRow)
                               : kErrorRow + 1,
         kReasonColumn);
  // A reason is plain ASCII: its bytes are its cells.
  const std::string_view text = line_reason_.text;
  screen_print_outside(text.substr(0, std::min(text.size(), size_t{kReasonCells})));
}

// The line as read, up to a NUL; a line too long for the buffer goes on in
// error_line_rest, unless a NUL ended its text already.
void Reporter::show_error_line(const ControlRecord& rec, const RecordBuffer& line,
                               const Reason& reason) {
  // Nothing of the last error line and its reason stays beside this one.
  locate(kErrorRow, 1);
  screen_clear_to(kReasonLastRow);
  line_reason_ = reason_text(reason);
  line_pair_ = &rec;
  const size_t len = strnlen(line.text, line.len);
  locate(kErrorRow, 10);
  console_line_begin(1, kErrorHead, kErrorLastRow);
  console_line_more({line.text, len});
  text_end_row_ = cursor_row();
  error_line_open_ = line.too_long && len == line.len;
  if (!error_line_open_) {
    console_line_end(kErrorTail);
    show_reason();
  }
}

void Reporter::conflict_copy_kept(const char* name) {
  ++tally_.conflict_copies;
  send({.kind = options_.dry_run ? EventKind::kWouldKeepConflictCopy : EventKind::kConflictCopy,
        .path_a = name});
}

void Reporter::error_line_rest(std::string_view rest) {
  if (!error_line_open_) return;
  const size_t nul = rest.find('\0');
  console_line_more(rest.substr(0, nul));
  text_end_row_ = cursor_row();
  if (nul != std::string_view::npos) end_error_line();
}

void Reporter::end_error_line() {
  if (!error_line_open_) return;
  error_line_open_ = false;
  console_line_end(kErrorTail);
  show_reason();
}

void Reporter::summary_text(char* line, size_t size) const {
  const Tally& t = tally_;
  std::snprintf(line, size, "%ld pair%s: %ld %s, %ld in step, %ld not settled", t.pairs,
                t.pairs == 1 ? "" : "s", t.copied, options_.dry_run ? "would be copied" : "copied",
                t.in_step, t.reported);
  const auto append = [&](const char* format, long n, const char* a, const char* b) {
    const size_t used = strnlen(line, size);
    std::snprintf(line + used, size - used, format, n, a, b);
  };
  const bool dry = options_.dry_run;
  if (t.deleted > 0) append(", %ld %s%s to the trash", t.deleted, dry ? "would be " : "", "moved");
  if (t.gone > 0) append(", %ld gone from both sides%s%s", t.gone, "", "");
  if (t.directories != 0) {
    append(", %ld director%s %s", t.directories, t.directories == 1 ? "y" : "ies",
           dry ? "would be made" : "made");
  }
  if (t.conflict_copies != 0) {
    append(", %ld conflict cop%s %s", t.conflict_copies, t.conflict_copies == 1 ? "y" : "ies",
           dry ? "would be kept" : "kept");
  }
}

void Reporter::show_summary(int row, int col) const {
  char line[160];
  summary_text(line, sizeof line);
  // A summary too long for its place starts further left, so it keeps to its row.
  const int len = static_cast<int>(strnlen(line, sizeof line));
  if (col + len > 81) col = std::max(1, 81 - len);
  locate(row, col);
  screen_print(line);
}

void Reporter::tell_summary() {
  char line[160];
  summary_text(line, sizeof line);
  send({.kind = EventKind::kSummary, .detail = line});
}
