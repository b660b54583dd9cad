// The one place where outcomes become what the user sees: the error line and
// its reason on rows 15 to 19, the summary, and the run's events (reasons,
// --verbose and dry-run copies, the summary) as lines: on standard error
// where that is not the screen, else in the record printed after the
// screens; and every event in the log of --log. A new kind of outcome is an
// EventKind and a call of send.
#ifndef TWINFOLD_SYNC_REPORTER_H_
#define TWINFOLD_SYNC_REPORTER_H_

#include <sys/types.h>

#include <cstddef>
#include <string_view>

#include "sync/control_record.h"
#include "sync/outcome.h"
#include "sync/reason.h"
#include "sync/record_spool.h"
#include "sync/run_event.h"
#include "sync/run_log.h"
#include "sync/run_options.h"

// The pairs of a run by how they ended.
struct Tally {
  long pairs = 0, copied = 0, in_step = 0, reported = 0;
  long directories = 0;      // made for copies (a dry run: would be made)
  long conflict_copies = 0;  // losers of settled conflicts kept (a dry run: would be kept)
  long deleted = 0;          // files moved to the trash, their lines dropped (--delete)
  long gone = 0;             // pairs gone from both sides, their lines dropped (--delete)
};

class Reporter {
 public:
  explicit Reporter(const RunOptions& options) : options_(options) {}

  // One pair's outcome, with the line as read and its fields: counted; a
  // copy named on standard error in a verbose or dry run; an unsettled pair
  // shown as "error with" and its line from row 15, its reason below it.
  // rec must outlive the error line of an over-long line (see error_line_rest).
  // target_links: the names the replaced target had; its other names keep
  // the old content, which standard error is told.
  void pair_done(const ControlRecord& rec, const RecordBuffer& line, Outcome outcome,
                 const Reason& reason, nlink_t target_links = 0);
  // The error line of a line too long for the record buffer goes on with
  // the rest of the line as it is read, and ends with end_error_line.
  void error_line_rest(std::string_view rest);
  // A conflict's loser kept as name (a dry run: would be): counted, and
  // named on standard error in a verbose or dry run, before its pair's outcome.
  void conflict_copy_kept(const char* name);
  void end_error_line();

  // Pairs kept for the end of the pass whose actions did not happen: counted
  // as not settled, without a line each (one notice says why).
  void held_back(long pairs) {
    tally_.pairs += pairs;
    tally_.reported += pairs;
  }

  // A copy counted as made whose rename then proved not durable (its
  // directory's sync failed): no longer counted; its failure follows.
  void copy_taken_back() {
    --tally_.pairs;
    --tally_.copied;
  }

  const Tally& tally() const { return tally_; }
  // The directories made so far for the run's copies, for the summary.
  void directories_made(long n) { tally_.directories = n; }
  // "12 pairs: 3 copied, 8 in step, 1 not settled" ("would be copied" in a
  // dry run), then ", 2 directories made" and ", 1 conflict copy kept"
  // where any were.
  void summary_text(char* line, size_t size) const;
  // The summary at row, col on the screen, or further left where it would
  // pass the 80th column there.
  void show_summary(int row, int col) const;
  // The summary as the last line on standard error, where that is not the screen.
  void tell_summary();

  // One event: to the log, and, when the options tell of its kind, as a
  // line on standard error or, where that is the screen, in the record.
  void send(const RunEvent& event);
  // Opens the log of --log, if asked, and logs the run's start; false, said
  // on standard error, when it is refused.
  bool open_log(const char* control_path, const char* work_name);
  // The log's last line: how the run ended (ran: past the start screen;
  // signo: the signal that stopped it, or 0) and the exit status.
  void log_end(int status, bool ran, int signo);
  // Whether every line reached the log; when one did not, says so on
  // standard error.
  bool log_written();
  // The record, below the closing screen once the terminal is given back.
  void print_record();

 private:
  void count(Outcome outcome);
  bool told(EventKind kind) const;
  void tell_copy(const ControlRecord& rec, Outcome outcome);
  void tell_dropped(const ControlRecord& rec, const RecordBuffer& line, Outcome outcome);
  void tell_links(const ControlRecord& rec, Outcome outcome, nlink_t target_links);
  void show_error_line(const ControlRecord& rec, const RecordBuffer& line, const Reason& reason);
  void show_reason();

  const RunOptions options_;
  Tally tally_;
  bool error_line_open_ = false;              // an over-long line's error line awaits its rest
  ReasonText line_reason_ = {};               // the reason of the error line being shown
  int text_end_row_ = 15;                     // where the error line's text ended on the screen
  const ControlRecord* line_pair_ = nullptr;  // the pair of the error line being shown
  RunLog log_;
  RecordSpool record_;
  std::string text_;  // the line of an event being sent, reused
};

#endif  // TWINFOLD_SYNC_REPORTER_H_
