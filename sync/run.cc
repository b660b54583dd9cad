#include "sync/run.h"

#include <linux/limits.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "os/real_file_system.h"
#include "os/signals.h"
#include "os/text_file.h"
#include "screen/keys.h"
#include "screen/screen.h"
#include "screen/terminal.h"
#include "sync/batch.h"
#include "sync/conflict_round.h"
#include "sync/control_reader.h"
#include "sync/decide.h"
#include "sync/deferred_pairs.h"
#include "sync/inspect.h"
#include "sync/look_ahead.h"
#include "sync/overall_progress.h"
#include "sync/pair_update.h"
#include "sync/replace.h"
#include "sync/reporter.h"
#include "sync/require.h"
#include "sync/run_files.h"
#include "sync/run_open.h"
#include "sync/screens.h"

namespace {

constexpr int kEnter = 13;
constexpr int kEscape = 27;
constexpr int kCtrlC = 3;

// Small copies wait in a batch, but never in a verbose run, whose lines name
// each copy as it is made, nor in a dry run, which makes none.
RunOptions with_batch(RunOptions options) {
  options.batch = !options.dry_run && !options.verbose;
  return options;
}

// All state of one run: the options, the control and work files and their
// reader, the look-ahead, the batch, the reporter and the current record.
class Run {
 public:
  Run(const char* control_path, const RunOptions& options)
      : control_path_(control_path), options_(with_batch(options)) {
    // A copy too large to wait lands after the copies waiting before it,
    // which need not wait for it (nor be lost with it to a stop).
    updater_.set_before_alone([this] { commit_batch(); });
  }
  int go();
  // The log's last line, once the run's status is known.
  void log_end(int status) { reporter_.log_end(status, ran_, stop_signal()); }

 private:
  bool confirmed();
  bool run_records();
  bool settle_record();
  bool carry_line();
  void commit_batch();
  void settle_copies();
  bool finish(bool read_ok, char* reason, size_t reason_size, bool* complete);
  bool close(bool replaced, const char* reason, bool complete);
  int stop(bool ran, bool work_begun);

  const char* const control_path_;
  const RunOptions options_;
  RealFileSystem fs_;
  std::unique_ptr<TextReader> control_ = std::make_unique<TextReader>();
  std::unique_ptr<TextWriter> work_ = std::make_unique<TextWriter>();
  struct stat read_stat_ = {};
  bool renamed_ = false;      // the work file took the control file's place
  bool input_ended_ = false;  // the start screen met the end of the input, not a key
  bool ran_ = false;          // past the start screen, the run's files open
  ControlReader reader_{*control_};
  RunFiles run_files_;
  Reporter reporter_{options_};
  ProgressRows progress_;
  OverallProgress overall_;
  LookAhead look_ahead_{fs_, reader_};
  Batch batch_;
  DirectorySyncs dir_syncs_;  // of the batches' copies, put off to the end
  Inspector inspector_{fs_, run_files_, &look_ahead_};
  PairUpdater updater_{fs_, run_files_, options_, batch_, &look_ahead_};
  ConflictRound conflicts_{fs_, run_files_, updater_, reporter_};
  GioTrash trash_;
  DeferredPairs deferred_{options_, fs_, trash_, updater_, reporter_, progress_, *work_};
  std::unique_ptr<RecordBuffer> control_rec_ = std::make_unique<RecordBuffer>();
  std::unique_ptr<ControlRecord> record_ = std::make_unique<ControlRecord>();
  PairState pair_;
};

// The start screen and its key: true when the user pressed Enter. While the
// terminal is too small to show it, a key typed there does nothing but
// Escape and Ctrl-C, which end the program; the end of input (or a stop)
// ends it too. Keys from a pipe or a file answer as they come.
bool Run::confirmed() {
  show_start_screen(control_path_, options_);
  if (options_.yes) {
    screen_flush();
    return true;
  }
  for (;;) {
    const int key = get_key();
    const bool seen = !screen_hidden() || !keys_from_terminal();
    input_ended_ = key == kKeyEnd;
    if (seen || key == kEscape || key == kCtrlC || key == kKeyEnd) return key == kEnter;
  }
}

// Commits the batch of waiting copies; a failed commit's error line draws.
void Run::commit_batch() {
  if (!batch_.open()) return;
  progress_.draw_pending();
  batch_.commit(*work_, reporter_, &look_ahead_, &dir_syncs_);
  if (dir_syncs_.full()) dir_syncs_.settle(*work_, reporter_);
}

// Commits the batch and syncs every directory a batch's copy went to: a
// failed sync puts lines back in the work file, so this comes before any
// later line's place is kept (a kept pair, a conflict put off) and before
// the control file is replaced.
void Run::settle_copies() {
  commit_batch();
  dir_syncs_.settle(*work_, reporter_);
}

// A comment or a blank line goes to the work file as it was read, after the
// lines held before it: no pair, not counted, no error line. False when the
// rest of an over-long comment could not be read.
bool Run::carry_line() {
  if (control_rec_->too_long) commit_batch();
  if (batch_.open()) {
    batch_.hold_line(*control_rec_);
  } else {
    write_control_record(*work_, *control_rec_);
  }
  if (batch_.full()) commit_batch();
  if (!control_rec_->too_long) return true;
  const bool carried = carry_over_rest_of_line(*work_, reader_.text());
  reader_.rest_taken();
  return carried;
}

// The stages for the current record; false when the rest of an over-long
// line could not be read.
bool Run::settle_record() {
  if (is_carried_line(*control_rec_)) return carry_line();
  progress_.show(*record_);
  inspector_.inspect(*record_, pair_);
  // A pair that names a file a waiting copy replaces is decided on the copy.
  if (batch_.open() && batch_.names(*record_, pair_)) {
    commit_batch();
    inspector_.inspect(*record_, pair_, false);
  }
  // The rest of an over-long line goes to the work file as it is read, so
  // every held line goes first; and a failed commit's error line then
  // cannot break into this line's, which stays open until its end.
  if (control_rec_->too_long) commit_batch();
  settle_action(*record_, pair_);
  // A pair that would make a missing file waits for the end of the pass;
  // its settled line goes to the work file now, after every line held.
  const Deferral deferral = deferred_.note(*record_, pair_);
  if (deferral != Deferral::kNone) {
    settle_copies();
    if (deferred_.keep(deferral, *record_, pair_, *control_rec_)) return true;
  }
  if (pair_.action_sw != 'D') progress_.draw_pending();  // a copy or an error line draws
  bool held = false;
  const Outcome outcome = updater_.update(*record_, pair_, *control_rec_, &held);
  reporter_.directories_made(updater_.directories_made());
  if (const char* kept = updater_.conflict_copy()) reporter_.conflict_copy_kept(kept);
  if (options_.interactive && !held && ConflictRound::is_put_off(pair_, outcome)) {
    settle_copies();  // its line lands now, after every line held before it
    if (!conflicts_.put_off(*work_, *control_rec_)) {
      reporter_.pair_done(*record_, *control_rec_, outcome, pair_.reason);
    }
    return true;
  }
  if (!held) {
    const nlink_t links = (pair_.action_sw == 'A' ? pair_.a : pair_.b).nlink;  // of the target
    reporter_.pair_done(*record_, *control_rec_, outcome, pair_.reason, links);
  }
  if (!held && batch_.open()) {
    batch_.hold_line(*control_rec_);
  } else if (!held) {
    write_control_record(*work_, *control_rec_);
  }
  if (batch_.full()) commit_batch();
  if (!control_rec_->too_long) return true;
  // Its rest, to the work file and to its error line.
  const bool carried = carry_over_rest_of_line(
      *work_, reader_.text(), [this](std::string_view rest) { reporter_.error_line_rest(rest); });
  reader_.rest_taken();
  reporter_.end_error_line();
  return carried;
}

// Every line of the control file, until its end, a failed read or write,
// or a stop signal; false when reading failed.
bool Run::run_records() {
  run_files_.hold(control_->fd.get(), work_->fd.get());
  overall_.start(control_->fd.get());
  bool read_ok = true;
  for (bool first = true;; first = false) {
    const ReadStatus status = reader_.next(*control_rec_, *record_);
    // A byte-order mark no line holds still begins the new control file.
    if (first) text_write(*work_, reader_.byte_order_mark());
    if (status == ReadStatus::kError) read_ok = false;
    if (status != ReadStatus::kRecord && stop_signal() == 0) commit_batch();
    // A Ctrl-Z ends the lines, but it and what follows it are kept.
    if (status == ReadStatus::kEnd && !text_copy_after_end(*control_, *work_)) read_ok = false;
    if (status != ReadStatus::kRecord || stop_signal() != 0) break;
    if (!settle_record()) {
      read_ok = false;
      break;
    }
    if (!work_->failure.ok()) break;           // no later line could be recorded either
    overall_.update(reporter_.tally().pairs);  // into the model; the frames send it
    if (screen_frame_due()) {
      progress_.draw_pending();  // drawing it sends the frame
      screen_refresh();          // else this does
    }
  }
  // Stopped: no waiting copy is made, its target stays as it was.
  if (stop_signal() != 0) batch_.drop();
  settle_copies();
  if (read_ok && work_->failure.ok() && stop_signal() == 0) {
    deferred_.settle();
  } else if (work_->failure.ok()) {
    deferred_.abandon();
  }
  progress_.draw_pending();
  overall_.wipe();  // the end screen is the run's alone
  run_files_.release();
  return read_ok;
}

// Closes both files and puts the work file in the control file's place when
// every line was read and written; otherwise, or when the replacement
// fails, reason says why and *complete whether the work file holds every line.
// A run that settled no pair leaves the control file as it was and removes
// the work file: a file that is no control file is never rewritten.
// A dry run replaces nothing: it counts as replaced, as its run would be.
bool Run::finish(bool read_ok, char* reason, size_t reason_size, bool* complete) {
  const Status closed = text_close(*work_);
  const Status read = control_->failure;
  control_->fd.close();
  *complete = read_ok && closed.ok();
  const Tally& tally = reporter_.tally();
  // A dropped line (--delete) is a settled pair too: its end must be recorded.
  const bool settled = tally.copied + tally.in_step + tally.deleted + tally.gone > 0;
  bool replaced = false;
  if (!read_ok) {
    std::snprintf(reason, reason_size, "reading it failed: %s", std::strerror(read.error));
  } else if (!closed.ok()) {
    std::snprintf(reason, reason_size, "writing %s failed: %s", kWorkName,
                  std::strerror(closed.error));
  } else if (deferred_.stopped() && !options_.dry_run) {
    std::snprintf(reason, reason_size, "%s", deferred_.stop_reason().c_str());
  } else if (options_.dry_run && stop_signal() == 0) {
    replaced = true;
  } else if (stop_signal() == 0 && !settled) {
    remove_work_file(kWorkName, work_->lock.get());
    replaced = true;
  } else if (stop_signal() == 0) {
    replaced = replace_control_file(fs_, control_path_, read_stat_, kWorkName, work_->lock.get(),
                                    reason, reason_size);
    renamed_ = replaced;
  }
  text_release_lock(*work_);
  return replaced;
}

// The end screen, the closing prompt and the closing screen; false when a
// line could not be written to standard output or standard error.
bool Run::close(bool replaced, const char* reason, bool complete) {
  const long other_links = renamed_ ? static_cast<long>(read_stat_.st_nlink) - 1 : 0;
  reporter_.show_summary(20, 10);
  if (!replaced) tell_not_replaced(control_path_, reason, complete);
  if (other_links > 0) tell_other_links(control_path_, other_links);
  reporter_.tell_summary();
  if (!replaced) show_not_replaced(21, 10, control_path_, reason, complete);
  if (other_links > 0) show_other_links(21, 10, control_path_, other_links);
  print_at(24, 10, "Press any key to continue");
  if (options_.yes) {
    screen_flush();
  } else {
    discard_typed_keys();  // a key typed during the run would answer before this screen is seen
    get_key();
  }
  // The run is over: a stop signal here is taken as the key, and the status
  // tells what the run did.
  show_closing_screen(control_path_, reporter_, replaced, reason, complete);
  if (other_links > 0) show_other_links(11, 1, control_path_, other_links);
  if (replaced && stop_signal() != 0) tell_stop_after_end(cursor_row() + 1, 1, stop_signal());
  const bool lost = tell_lost_lines(cursor_row() + 1);
  screen_close();
  reporter_.print_record();
  return !lost && stream_write_error(2) == 0;
}

// Ends a run that a signal stopped: the control file stays as it was. On
// standard error, how far a run that began got, then its summary.
int Run::stop(bool ran, bool work_begun) {
  show_stopped(control_path_, stop_signal(), work_begun);
  tell_stopped(stop_signal(), ran, reporter_.tally().pairs);
  if (ran) reporter_.tell_summary();
  tell_lost_lines(work_begun ? 24 : 23);
  screen_close();  // no record: a stop ends at once, and its notice stays in sight
  return 128 + stop_signal();
}

int Run::go() {
  if (!reporter_.open_log(control_path_, kWorkName)) return kExitFailed;
  updater_.tell_to(&reporter_);
  install_signal_handlers({terminal_suspend, terminal_resume});
  if (!options_.quiet) screen_open();  // quiet: the model alone, nothing drawn
  if (options_.interactive && !terminal_present()) {
    screen_close();
    stream_write(2, "twinfold: --interactive needs a terminal to ask on\n");
    return kExitFailed;
  }
  const bool enter = confirmed();
  if (stop_signal() != 0) return stop(false, false);
  if (!enter) {
    if (input_ended_) tell_input_ended();
    screen_close();
    return kExitSettled;
  }
  cls();
  if (!required_paths_present(options_.required)) {
    screen_close();
    return kExitFailed;
  }
  if (!open_run_files(control_path_, *control_, *work_, &read_stat_, options_.dry_run)) {
    screen_close();
    return kExitFailed;
  }
  ran_ = true;
  const bool read_ok = run_records();
  look_ahead_.stop();
  // The conflicts put off, each on its screen; after a stop or a failed
  // read or write, reported without one.
  // The lines the kept pairs get back go in by the same splice.
  conflicts_.run(*work_, ".",
                 read_ok && work_->failure.ok() && stop_signal() == 0 && !deferred_.stopped(),
                 [this](LineSwap& swap) { return deferred_.next_patch(swap); });
  char reason[PATH_MAX + 128];
  bool complete = false;
  const bool replaced = finish(read_ok, reason, sizeof reason, &complete);
  text_release_lock(*control_);  // held until the control file was replaced
  // A signal after the replacement meets a finished run: its status stands.
  if (stop_signal() != 0 && !replaced) return stop(true, !options_.dry_run);
  const bool written = close(replaced, reason, complete) && reporter_.log_written();
  if (!replaced || !written || deferred_.stopped()) return kExitFailed;
  return reporter_.tally().reported > 0 ? kExitReported : kExitSettled;
}

}  // namespace

int run_twinfold(const char* control_path, const RunOptions& options) {
  const auto run = std::make_unique<Run>(control_path, options);
  const int status = run->go();
  run->log_end(status);
  return status;
}
