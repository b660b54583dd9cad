#include "sync/run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/files.h"
#include "platform/keys.h"
#include "platform/screen.h"
#include "platform/signals.h"
#include "sync/control_record.h"
#include "sync/decide.h"
#include "sync/inspect.h"
#include "sync/pair_state.h"
#include "sync/replace.h"
#include "sync/run_files.h"
#include "sync/update.h"

namespace {

constexpr const char* kWorkName = "rqx.rqx";
constexpr int kEnter = 13;

constexpr std::string_view kMakerLines[] = {
    "Made by the TWINFOLD project",
    "Keeps pairs of files in step, as a control file lists them",
    "Manual: man twinfold",
    "Help:   twinfold --help",
};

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

void show_start_screen(const char* control_path) {
  cls();
  print_at(1, 10, "TWINFOLD              Release 1.0");
  for (int i = 0; i < 4; ++i) print_at(3 + i, 10, kMakerLines[i]);
  print_at(9, 20, "Will keep files in sync based on the control file");
  locate(11, 8);
  screen_print_outside(control_path);  // plain text: a '%' in it is never a format
  print_at(23, 10, "Press enter to continue");
  print_at(24, 10, "Escape to exit");
}

// "control: No such file or directory" on the standard error stream, then
// "can not open PATH " on the standard output stream.
void report_open_failure(const char* word, const char* err_text, const char* what) {
  char line[kRecordSize + 64];
  std::snprintf(line, sizeof line, "%s: %s\n", word, err_text);
  console_write(2, line);
  console_write_line(1, "can not open ", what, " \n");
}

void show_progress() {
  locate(5, 10);
  screen_print("working on \r\n");
  screen_print_padded(record.file_name_a, 79);
  screen_print("\r\n");
  screen_print_padded(record.file_name_b, 79);
  screen_print("\r\n");
}

void count(Tally& t) {
  ++t.pairs;
  switch (pair.action_sw) {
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

void show_summary(const Tally& t) {
  char line[160];
  std::snprintf(line, sizeof line, "%ld pair%s: %ld copied, %ld in step, %ld not settled", t.pairs,
                t.pairs == 1 ? "" : "s", t.copied, t.in_step, t.reported);
  print_at(20, 10, line);
}

// A plain statement, on the end screen, of where the lines of the run are.
// complete tells whether the work file holds every line of the run.
void show_not_replaced(const char* control_path, const char* reason, bool complete) {
  char line[PATH_MAX + 160];
  std::snprintf(line, sizeof line, "Control file not replaced (%s).", reason);
  print_at(21, 10, line);
  locate(22, 10);
  screen_print_outside(control_path);
  std::snprintf(line, sizeof line,
                complete ? " is unchanged; the new lines are in %s."
                         : " is unchanged; %s holds only part of the new lines.",
                kWorkName);
  screen_print(line);
}

void show_closing_screen() {
  cls();
  locate(6, 1);
  screen_print("TWINFOLD Release 1.0\r\n");
  screen_print(kMakerLines[0]);
  screen_print("\r\n");
  screen_print(kMakerLines[2]);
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

bool same_file(int fd, const char* path) {
  struct stat a, b;
  return ::fstat(fd, &a) == 0 && ::stat(path, &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

}  // namespace

int run_twinfold(const char* control_path) {
  install_signal_handlers();
  screen_open();
  show_start_screen(control_path);
  ch = get_key();
  if (stop_signal() != 0) return stop_run(control_path, stop_signal(), false);
  if (ch != kEnter) {
    screen_close();
    return kExitSettled;
  }
  cls();

  int err = 0;
  const char* refusal = not_a_control_file(control_path);
  if (refusal == nullptr && !text_open_read(control, control_path, &err))
    refusal = std::strerror(err);
  struct stat read_stat;
  if (refusal == nullptr && ::fstat(control.fd.get(), &read_stat) != 0)
    refusal = std::strerror(errno);
  if (refusal != nullptr) {
    report_open_failure("control", refusal, control_path);
    screen_close();
    return kExitFailed;
  }
  // Emptying the work file would empty the control file it is reading.
  if (same_file(control.fd.get(), kWorkName)) {
    report_open_failure("work", "it is the control file itself", "work file");
    screen_close();
    return kExitFailed;
  }
  if (!text_open_work(work, kWorkName, &err)) {
    report_open_failure("work", err == EWOULDBLOCK ? "in use by another run" : std::strerror(err),
                        "work file");
    screen_close();
    return kExitFailed;
  }

  hold_run_files(control.fd.get(), work.fd.get());
  Tally tally;
  bool read_failed = false;
  for (;;) {
    ReadStatus status = read_control_record(control, control_rec, record);
    if (status == ReadStatus::kError) read_failed = true;
    if (status != ReadStatus::kRecord || stop_signal() != 0) break;
    show_progress();
    inspect_pair(record, pair);
    settle_action(record, pair);
    update_pair(record, pair, control_rec);
    count(tally);
    if (!write_control_record(work, control, control_rec)) {
      read_failed = true;
      break;
    }
    if (work.failed) break;  // no later line could be recorded either
    screen_refresh();
  }

  release_run_files();
  bool work_ok = text_close(work);
  int work_error = work.error;
  int read_error = control.error;
  control.fd.close();
  if (stop_signal() != 0) {
    text_release_lock(work);
    return stop_run(control_path, stop_signal(), true);
  }

  bool replaced = false;
  char reason[PATH_MAX + 128];
  if (read_failed) {
    std::snprintf(reason, sizeof reason, "reading it failed: %s", std::strerror(read_error));
  } else if (!work_ok) {
    std::snprintf(reason, sizeof reason, "writing %s failed: %s", kWorkName,
                  std::strerror(work_error));
  } else {
    replaced = replace_control_file(control_path, read_stat, kWorkName, work.lock.get(), reason,
                                    sizeof reason);
  }
  text_release_lock(work);

  show_summary(tally);
  if (!replaced) show_not_replaced(control_path, reason, !read_failed && work_ok);
  print_at(24, 10, "Press any key to continue");
  ch = get_key();
  // The run is over: a stop signal here is taken as the key, and the status
  // tells what the run did.
  show_closing_screen();
  screen_close();
  if (!replaced) return kExitFailed;
  return tally.reported > 0 ? kExitReported : kExitSettled;
}
