#include "sync/run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "os/files.h"
#include "os/signals.h"
#include "os/text_file.h"
#include "screen/keys.h"
#include "screen/screen.h"
#include "screen/terminal.h"
#include "sync/control_record.h"
#include "sync/decide.h"
#include "sync/inspect.h"
#include "sync/look_ahead.h"
#include "sync/pair_state.h"
#include "sync/replace.h"
#include "sync/run_files.h"
#include "sync/update.h"

namespace {

constexpr const char* kWorkName = "rqx.rqx";
constexpr int kEnter = 13;

// The maker's lines: all four on the start screen, the name and the manual on the closing screen.
constexpr std::string_view kMakerName = "Made by the TWINFOLD project";
constexpr std::string_view kMakerPurpose =
    "Keeps pairs of files in step, as a control file lists them";
constexpr std::string_view kMakerManual = "Manual: man twinfold";
constexpr std::string_view kMakerHelp = "Help:   twinfold --help";

// The run's state, one set for the whole run, each record overwriting the last.
TextReader control;
TextWriter work;
int ch;
RecordBuffer control_rec;
ControlRecord record;
PairState pair;

struct Tally {
  long pairs = 0, copied = 0, in_step = 0, reported = 0;
};

void print_at(int row, int col, std::string_view text) {
  locate(row, col);
  screen_print(text);
}

void show_start_screen(const char* control_path, const RunOptions& options) {
  cls();
  print_at(1, 10, "TWINFOLD              Release 1.0");
  print_at(3, 10, kMakerName);
  print_at(4, 10, kMakerPurpose);
  print_at(5, 10, kMakerManual);
  print_at(6, 10, kMakerHelp);
  print_at(9, 20, "Will keep files in sync based on the control file");
  locate(11, 8);
  screen_print_outside(control_path);  // plain text: a '%' in it is never a format
  if (options.dry_run) print_at(13, 20, "Dry run: nothing will be created, copied or replaced");
  print_at(23, 10, "Press enter to continue");
  print_at(24, 10, "Escape to exit");
}

// Whether fd writes to the file st describes.
bool writes_to(int fd, const struct stat& st) {
  struct stat out;
  return ::fstat(fd, &out) == 0 && same_file(out, st);
}

// "control: No such file or directory" on the standard error stream, then
// "can not open PATH " on the standard output stream. A stream that writes
// to refused, the file the run will not use, shows its line on the screen instead.
void report_open_failure(const char* word, const char* err_text, const char* what,
                         const struct stat* refused = nullptr) {
  char line[kRecordSize + 64];
  if (refused != nullptr && writes_to(2, *refused)) {
    std::snprintf(line, sizeof line, "%s: %s\r\n", word, err_text);
    screen_print(line);
  } else {
    std::snprintf(line, sizeof line, "%s: %s\n", word, err_text);
    console_write(2, line);
  }
  if (refused != nullptr && writes_to(1, *refused)) {
    screen_print("can not open ");
    screen_print_outside(what);
    screen_print(" \r\n");
  } else {
    console_write_line(1, "can not open ", what, " \n");
  }
}

// Why the run may not use the file st describes: a standard stream writes to
// it, and its reports would end up in the new control file. Null when none does.
const char* written_by_a_stream(const struct stat& st) {
  if (writes_to(1, st)) return "standard output writes to it";
  if (writes_to(2, st)) return "standard error writes to it";
  return nullptr;
}

// "working on " and the pair's two paths, each filled out to 79 cells; rows
// 6 to 14 then show nothing an earlier pair left, wrapped rows included.
void draw_progress(std::string_view path_a, std::string_view path_b) {
  screen_hold_frames();
  locate(5, 10);
  screen_print("working on \r\n");
  screen_print_padded(path_a, 79);
  screen_print("\r\n");
  screen_print_padded(path_b, 79);
  screen_print("\r\n");
  screen_clear_to(14);
  screen_release_frames();
}

// The progress of a pair whose paths each fit a row is drawn only when it
// can be seen: before anything else is drawn, and before a frame. Rows 5 to
// 14 then depend on that pair alone, so the frames are those of drawing it at
// once; a longer pair, whose rows could reach the error line's, is drawn at once.
constexpr size_t kRowCells = 79;  // a byte is at most one cell
struct PendingProgress {
  bool pending = false;
  char path_a[kRowCells + 1];
  char path_b[kRowCells + 1];
};
PendingProgress progress;

void show_pending_progress() {
  if (progress.pending) draw_progress(progress.path_a, progress.path_b);
  progress.pending = false;
}

void show_progress(const ControlRecord& rec) {
  const size_t len_a = strnlen(rec.file_name_a, kRowCells + 1);
  const size_t len_b = strnlen(rec.file_name_b, kRowCells + 1);
  progress.pending = len_a <= kRowCells && len_b <= kRowCells;
  if (!progress.pending) {
    draw_progress(rec.file_name_a, rec.file_name_b);
    return;
  }
  std::memcpy(progress.path_a, rec.file_name_a, len_a + 1);
  std::memcpy(progress.path_b, rec.file_name_b, len_b + 1);
}

// Counts one pair's outcome.
void count(Tally& t, char action_sw) {
  ++t.pairs;
  switch (action_sw) {
    case 'A':
    case 'B':
      ++t.copied;
      break;
    case 'D':
      ++t.in_step;
      break;
    default:
      ++t.reported;
  }
}

// "12 pairs: 3 copied, 8 in step, 1 not settled" ("would be copied" in a dry run).
void summary_text(const Tally& t, bool dry_run, char* line, size_t size) {
  std::snprintf(line, size, "%ld pair%s: %ld %s, %ld in step, %ld not settled", t.pairs,
                t.pairs == 1 ? "" : "s", t.copied, dry_run ? "would be copied" : "copied",
                t.in_step, t.reported);
}

// The run's summary at row, col.
void show_summary(int row, int col, const Tally& t, bool dry_run) {
  char line[160];
  summary_text(t, dry_run, line, sizeof line);
  print_at(row, col, line);
}

// The summary as the last line on standard error, where that is not the screen.
void tell_summary(const Tally& t, bool dry_run) {
  if (terminal_is_stream(2)) return;
  char line[160];
  summary_text(t, dry_run, line, sizeof line);
  write_all(2, "twinfold: ");
  write_all(2, line);
  write_all(2, "\n");
}

// A plain statement, on the end screen, of where the lines of the run are.
// complete tells whether the work file holds every line of the run.
void show_not_replaced(int row, int col, const char* control_path, const char* reason,
                       bool complete) {
  char line[PATH_MAX + 160];
  std::snprintf(line, sizeof line, "Control file not replaced (%s).", reason);
  print_at(row, col, line);
  locate(row + 1, col);
  screen_print_outside(control_path);
  std::snprintf(line, sizeof line,
                complete ? " is unchanged; the new lines are in %s."
                         : " is unchanged; %s holds only part of the new lines.",
                kWorkName);
  screen_print(line);
}

// The closing screen keeps what the run did, two rows below its last text,
// so that it is still there at the shell's prompt.
void show_closing_screen(const char* control_path, const Tally& tally, bool replaced,
                         const char* reason, bool complete, bool dry_run) {
  cls();
  locate(6, 1);
  screen_print("TWINFOLD Release 1.0\r\n");
  screen_print(kMakerName);
  screen_print("\r\n");
  screen_print(kMakerManual);
  screen_print("\r\n");
  show_summary(10, 1, tally, dry_run);
  if (!replaced) show_not_replaced(11, 1, control_path, reason, complete);
  screen_print("\r\n");
}

// Ends a run that a signal stopped: the control file stays as it was, and a
// work file that was begun holds only part of the new lines.
int stop_run(const char* control_path, int signo, bool work_begun) {
  char line[160];
  std::snprintf(line, sizeof line, "Stopped by signal %d (%s): ", signo, strsignal(signo));
  print_at(22, 10, line);
  screen_print_outside(control_path);
  screen_print(" is unchanged.");
  if (work_begun) {
    std::snprintf(line, sizeof line, "%s holds only part of the new lines.", kWorkName);
    print_at(23, 10, line);
  }
  locate(25, 1);  // below the screen's texts, where the shell's prompt goes
  screen_close();
  return 128 + signo;
}

// The control file must be a regular file: a directory would be "read" with
// an error after the work file was emptied, a FIFO would block the open.
const char* not_a_control_file(const char* control_path) {
  struct stat st;
  if (::stat(control_path, &st) != 0 || S_ISREG(st.st_mode)) return nullptr;
  return S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "Not a regular file";
}

// Whether path names the file open at fd.
bool is_open_file(int fd, const char* path) {
  struct stat a, b;
  return ::fstat(fd, &a) == 0 && ::stat(path, &b) == 0 && same_file(a, b);
}

// Opens the control file for reading and the work file for writing, or
// reports on rows 1 and 2 why the run cannot start; read_stat receives the
// control file as it was opened.
bool open_run_files(const char* control_path, struct stat* read_stat, bool dry_run) {
  const char* refusal = not_a_control_file(control_path);
  Status opened;
  if (refusal == nullptr) opened = text_open_read(control, control_path);
  if (refusal == nullptr && !opened.ok()) refusal = std::strerror(opened.error);
  if (refusal == nullptr && ::fstat(control.fd.get(), read_stat) != 0)
    refusal = std::strerror(errno);
  if (refusal != nullptr) {
    report_open_failure("control", refusal, control_path);
    return false;
  }
  refusal = written_by_a_stream(*read_stat);
  if (refusal != nullptr) {
    report_open_failure("control", refusal, control_path, read_stat);
    return false;
  }
  if (dry_run) {  // no work file is made, and the one there is not touched
    text_open_discard(work);
    return true;
  }
  // Emptying the work file would empty the control file it is reading.
  if (is_open_file(control.fd.get(), kWorkName)) {
    report_open_failure("work", "it is the control file itself", "work file");
    return false;
  }
  struct stat work_stat;
  refusal = ::stat(kWorkName, &work_stat) == 0 ? written_by_a_stream(work_stat) : nullptr;
  if (refusal != nullptr) {
    report_open_failure("work", refusal, "work file", &work_stat);
    return false;
  }
  opened = text_open_work(work, kWorkName);
  if (!opened.ok()) {
    report_open_failure(
        "work", opened.error == EWOULDBLOCK ? "in use by another run" : std::strerror(opened.error),
        "work file");
    return false;
  }
  return true;
}

// Commits the batch of waiting copies; those whose commit failed count as reported.
void commit_batch(Tally& tally) {
  if (!batch_open()) return;
  show_pending_progress();  // a failed commit's error line draws
  const int failed = batch_flush(work);
  tally.copied -= failed;
  tally.reported += failed;
}

// The six stages for every line of the control file, until its end, a
// failed read or write, or a stop signal; false when reading failed.
bool run_records(Tally& tally, const RunOptions& options) {
  hold_run_files(control.fd.get(), work.fd.get());
  RunOptions batched = options;
  batched.batch = !options.dry_run && !options.verbose;  // copies named as they are made
  bool read_ok = true;
  for (;;) {
    ReadStatus status = read_control_record(control, control_rec, record);
    if (status == ReadStatus::kError) read_ok = false;
    if (status != ReadStatus::kRecord && stop_signal() == 0) commit_batch(tally);
    // A Ctrl-Z ends the lines, but it and what follows it are kept.
    if (status == ReadStatus::kEnd && !text_copy_after_end(control, work)) read_ok = false;
    if (status != ReadStatus::kRecord || stop_signal() != 0) break;
    show_progress(record);
    inspect_pair(record, pair);
    // A pair that names a file a waiting copy replaces is decided on the copy.
    if (batch_open() && batch_names(pair)) {
      commit_batch(tally);
      inspect_pair(record, pair, false);
    }
    // The rest of an over-long line goes to the work file as it is read, so
    // every held line goes first; and a failed commit's error line then
    // cannot break into this line's, which stays open until its end.
    if (control_rec.too_long) commit_batch(tally);
    settle_action(record, pair);
    if (pair.action_sw != 'D') show_pending_progress();  // a copy or an error line draws
    const bool held = update_pair(record, pair, control_rec, batched);
    count(tally, pair.action_sw);
    if (!held && batch_open()) {
      batch_hold(control_rec);
    } else if (!held) {
      write_control_record(work, control_rec);
    }
    if (batch_full()) commit_batch(tally);
    if (control_rec.too_long) {  // its rest, to the work file and to its error line
      const bool carried = carry_over_rest_of_line(work, control, show_error_line_rest);
      end_error_line();
      if (!carried) {
        read_ok = false;
        break;
      }
    }
    if (!work.failure.ok()) break;  // no later line could be recorded either
    if (screen_frame_due()) {
      show_pending_progress();  // drawing it sends the frame
      screen_refresh();         // else this does
    }
  }
  // Stopped: no waiting copy is made, its target stays as it was.
  if (stop_signal() != 0) batch_drop();
  commit_batch(tally);
  show_pending_progress();
  release_run_files();
  return read_ok;
}

// Closes both files and puts the work file in the control file's place when
// every line was read and written; otherwise, or when the replacement
// fails, reason says why and *complete whether the work file holds every line.
// A run that settled no pair leaves the control file as it was and removes
// the work file: a file that is no control file is never rewritten.
// A dry run replaces nothing: it counts as replaced, as its run would be.
bool finish_run(const char* control_path, const struct stat& read_stat, bool read_ok, bool settled,
                bool dry_run, char* reason, size_t reason_size, bool* complete) {
  const Status closed = text_close(work);
  const Status read = control.failure;
  control.fd.close();
  *complete = read_ok && closed.ok();
  bool replaced = false;
  if (!read_ok) {
    std::snprintf(reason, reason_size, "reading it failed: %s", std::strerror(read.error));
  } else if (!closed.ok()) {
    std::snprintf(reason, reason_size, "writing %s failed: %s", kWorkName,
                  std::strerror(closed.error));
  } else if (dry_run) {
    replaced = true;
  } else if (stop_signal() == 0 && !settled) {
    remove_work_file(kWorkName, work.lock.get());
    replaced = true;
  } else if (stop_signal() == 0) {
    replaced = replace_control_file(control_path, read_stat, kWorkName, work.lock.get(), reason,
                                    reason_size);
  }
  text_release_lock(work);
  return replaced;
}

// The end screen, the closing prompt and the closing screen.
void close_run(const char* control_path, const Tally& tally, bool replaced, const char* reason,
               bool complete, const RunOptions& options) {
  show_summary(20, 10, tally, options.dry_run);
  tell_summary(tally, options.dry_run);
  if (!replaced) show_not_replaced(21, 10, control_path, reason, complete);
  print_at(24, 10, "Press any key to continue");
  if (options.yes) {
    screen_flush();
  } else {
    ch = get_key();
  }
  // The run is over: a stop signal here is taken as the key, and the status
  // tells what the run did.
  show_closing_screen(control_path, tally, replaced, reason, complete, options.dry_run);
  screen_close();
}

}  // namespace

int run_twinfold(const char* control_path, const RunOptions& options) {
  install_signal_handlers({terminal_suspend, terminal_resume});
  screen_open();
  show_start_screen(control_path, options);
  if (options.yes) {
    screen_flush();
    ch = kEnter;
  } else {
    ch = get_key();
  }
  if (stop_signal() != 0) return stop_run(control_path, stop_signal(), false);
  if (ch != kEnter) {
    screen_close();
    return kExitSettled;
  }
  cls();
  struct stat read_stat;
  if (!open_run_files(control_path, &read_stat, options.dry_run)) {
    screen_close();
    return kExitFailed;
  }
  Tally tally;
  look_ahead_begin(control_path);
  const bool read_ok = run_records(tally, options);
  look_ahead_end();
  char reason[PATH_MAX + 128];
  bool complete = false;
  const bool settled = tally.copied + tally.in_step > 0;
  const bool replaced = finish_run(control_path, read_stat, read_ok, settled, options.dry_run,
                                   reason, sizeof reason, &complete);
  if (stop_signal() != 0) return stop_run(control_path, stop_signal(), !options.dry_run);
  close_run(control_path, tally, replaced, reason, complete, options);
  if (!replaced) return kExitFailed;
  return tally.reported > 0 ? kExitReported : kExitSettled;
}
