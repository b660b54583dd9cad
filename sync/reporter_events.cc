// The reporter's events on their way out: the log, standard error and the
// record, as the options say.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "screen/quote.h"
#include "screen/screen.h"
#include "screen/terminal.h"
#include "sync/reporter.h"

// Whether an event of kind goes to standard error (or the record): an
// unsettled pair always; with --quiet nothing else; a dry run's plans, the
// other names of a replaced target and the summary always; the changes made
// with --verbose. The log takes every kind.
bool Reporter::told(EventKind kind) const {
  switch (kind) {
    case EventKind::kUnsettled:
      return true;
    case EventKind::kWouldCopy:
    case EventKind::kWouldMakeDirectory:
    case EventKind::kOtherLinks:
    case EventKind::kSummary:
      return !options_.quiet;
    case EventKind::kWouldKeepConflictCopy:
    case EventKind::kWouldTrash:
    case EventKind::kWouldDropLine:
      return !options_.quiet;
    case EventKind::kGoneFromBoth:
      return (options_.verbose || options_.dry_run) && !options_.quiet;
    case EventKind::kCopied:
    case EventKind::kMade:
    case EventKind::kConflictCopy:
    case EventKind::kTrashed:
    case EventKind::kDroppedLine:
    case EventKind::kDirectoryMade:
    case EventKind::kSameContent:
    case EventKind::kLeftoverRemoved:
      return options_.verbose && !options_.quiet;
    case EventKind::kNote:
      break;
  }
  return false;
}

void Reporter::send(const RunEvent& event) {
  // The summary reaches the log in its last line, with the exit status.
  if (log_.is_open() && event.kind != EventKind::kSummary) {
    // An unsettled pair says so: the screen's line needs no word for it.
    text_.assign(event.kind == EventKind::kUnsettled ? "not settled " : "");
    append_event_text(text_, event, PathStyle::kEscaped);
    log_.write(text_);
  }
  if (!told(event.kind)) return;
  const bool on_screen = terminal_is_stream(2);
  text_.assign("twinfold: ");
  append_event_text(text_, event, on_screen ? PathStyle::kShown : PathStyle::kQuoted);
  text_ += '\n';
  if (!on_screen) {
    stream_write(2, text_);
  } else if (event.kind == EventKind::kSummary) {
    record_.set_summary(text_);
  } else {
    record_.add(is_change(event.kind) ? RecordSpool::kChanges : RecordSpool::kUnsettled, text_);
  }
}

namespace {
// "start twinfold --yes pairs.txt in /home/u/sync": the run as it was asked for.
std::string start_text(const RunOptions& options, const char* control_path) {
  std::string text = "start twinfold";
  if (options.dry_run) text += " --dry-run";
  if (options.quiet) {
    text += " --quiet";
  } else if (options.yes) {
    text += " --yes";
  }
  if (options.verbose) text += " --verbose";
  text += " ";
  append_styled_path(text, control_path, PathStyle::kEscaped);
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd) != nullptr) {
    text += " in ";
    append_styled_path(text, cwd, PathStyle::kEscaped);
  }
  return text;
}
}  // namespace

bool Reporter::open_log(const char* control_path, const char* work_name) {
  if (options_.log_path == nullptr) return true;
  LogRefusal why = LogRefusal::kNone;
  int error = 0;
  if (!log_.open(options_.log_path, control_path, work_name, &why, &error)) {
    stream_write(2, "twinfold: cannot log to '");
    stream_note(2, write_quoted(2, options_.log_path));
    stream_write(2, "': ");
    stream_write(2, log_refusal_text(why, error));
    stream_write(2, "\n");
    return false;
  }
  log_.write(start_text(options_, control_path));
  return true;
}

void Reporter::log_end(int status, bool ran, int signo) {
  if (!log_.is_open()) return;
  char line[320];
  if (signo != 0 && status == 128 + signo) {
    std::snprintf(line, sizeof line, "end: stopped by signal %d (%s) after %ld pair%s", signo,
                  strsignal(signo), tally_.pairs, tally_.pairs == 1 ? "" : "s");
  } else if (ran) {
    std::snprintf(line, sizeof line, "end: ");
    summary_text(line + 5, sizeof line - 5);
  } else {
    std::snprintf(
        line, sizeof line, "end: %s",
        status == 0 ? "declined at the start screen, nothing done" : "the run could not start");
  }
  const size_t used = std::strlen(line);
  std::snprintf(line + used, sizeof line - used, ", exit status %d", status);
  log_.write(line);
}

bool Reporter::log_written() {
  if (log_.failure().ok()) return true;
  stream_write(2, "twinfold: lines could not be written to the log '");
  stream_note(2, write_quoted(2, options_.log_path));
  stream_write(2, "': ");
  stream_write(2, std::strerror(log_.failure().error));
  stream_write(2, "\n");
  return false;
}

// A blank line parts the record from the screen above it.
void Reporter::print_record() {
  if (record_.empty()) return;
  Status printed = write_all(2, "\n");
  if (printed.ok()) printed = record_.print(2);
  stream_note(2, printed);
}
