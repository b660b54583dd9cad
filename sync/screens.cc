#include "sync/screens.h"

#include <linux/limits.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "os/fd.h"
#include "screen/quote.h"
#include "screen/screen.h"
#include "screen/terminal.h"
#include "sync/screens_fit.h"

const char* const kWorkName = "rqx.rqx";

namespace {
// The maker's lines: all four on the start screen, the name and the manual on the closing screen.
constexpr std::string_view kMakerName = "Made by the TWINFOLD project";
constexpr std::string_view kMakerPurpose =
    "Keeps pairs of files in step, as a control file lists them";
constexpr std::string_view kMakerManual = "Manual: man twinfold";
constexpr std::string_view kMakerHelp = "Help:   twinfold --help";

// Paths A and B share rows 6 to 8; row 9 is a long copy's, row 10 is kept free.
constexpr int kPathRows = 3;
constexpr int kPathCells = 79;  // each path filled out to this many cells, as "%-79s"

void print_path(const FittedText& path, std::string_view mark) {
  screen_print_padded("", kPathCells - print_fitted(path, mark));
  screen_print("\r\n");
}

// A path longer than a row goes on on the next; when the two would need
// more than their rows, the shorter keeps what it needs of two of them and
// the longer has the rest, each cut in its middle where it must be.
void draw_progress(std::string_view path_a, std::string_view path_b) {
  screen_hold_frames();
  const int cols = screen_columns();
  FittedText a{path_a, {}}, b{path_b, {}};
  std::string_view mark;
  const int rows_a = text_rows(path_a, cols);
  const int rows_b = text_rows(path_b, cols);
  if (rows_a + rows_b > kPathRows) {
    mark = cut_mark();
    int rows_kept_a = std::min(rows_a, kPathRows - 1);
    if (rows_a > rows_b) rows_kept_a = kPathRows - std::min(rows_b, kPathRows - 1);
    // Each path leaves the last cell of its rows free: filling it would push the next row down.
    a = fit_text(path_a, 1, cols, {rows_kept_a - 1, cols}, mark);
    b = fit_text(path_b, 1, cols, {kPathRows - rows_kept_a - 1, cols}, mark);
  }
  locate(5, 10);
  screen_print("working on \r\n");
  print_path(a, mark);
  print_path(b, mark);
  // Row 10 is the overall progress's: the rows around it are cleared.
  screen_clear_to(9);
  locate(11, 1);
  screen_clear_to(14);
  screen_release_frames();
}

// Outside text from row, col, and after it program text, kept within rows rows.
void print_within(int row, int col, std::string_view text, int rows, std::string_view after = {}) {
  const std::string_view mark = cut_mark();
  locate(row, col);
  print_fitted(fit_text(text, col, screen_columns(), {rows, 1}, mark, after), mark);
  screen_print(after);
}
}  // namespace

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
  print_within(11, 8, control_path, 2);  // plain text: a '%' in it is never a format
  if (options.dry_run) print_at(13, 20, "Dry run: nothing will be created, copied or replaced");
  print_at(23, 10, "Press enter to continue");
  print_at(24, 10, "Escape to exit");
}

void show_not_replaced(int row, int col, const char* control_path, const char* reason,
                       bool complete, int last_row) {
  char line[PATH_MAX + 160];
  std::snprintf(line, sizeof line, "Control file not replaced (%s).", reason);
  print_at(row, col, line);
  std::snprintf(line, sizeof line,
                complete ? " is unchanged; the new lines are in %s."
                         : " is unchanged; %s holds only part of the new lines.",
                kWorkName);
  print_within(row + 1, col, control_path, last_row - row, line);
}

void show_closing_screen(const char* control_path, const Reporter& reporter, bool replaced,
                         const char* reason, bool complete) {
  cls();
  locate(6, 1);
  screen_print("TWINFOLD Release 1.0\r\n");
  screen_print(kMakerName);
  screen_print("\r\n");
  screen_print(kMakerManual);
  screen_print("\r\n");
  reporter.show_summary(10, 1);
  if (!replaced) show_not_replaced(11, 1, control_path, reason, complete, 24);
}

void show_stopped(const char* control_path, int signo, bool work_begun) {
  char line[160];
  const int len =
      std::snprintf(line, sizeof line, "Stopped by signal %d (%s): ", signo, strsignal(signo));
  print_at(22, 10, line);
  print_within(22, 10 + std::min(len, int{sizeof line} - 1), control_path, 1, " is unchanged.");
  if (work_begun) {
    std::snprintf(line, sizeof line, "%s holds only part of the new lines.", kWorkName);
    print_at(23, 10, line);
  }
  // Below the notice, on rows every screen has, the start screen's
  // prompts there no longer hold; the cursor then ends below the notice.
  locate(work_begun ? 24 : 23, 1);
  screen_clear_to(24);
}

namespace {
// "SIGTERM", or "signal 40" for one without a name.
void signal_name(int signo, char* name, size_t size) {
  const char* abbrev = sigabbrev_np(signo);
  if (abbrev != nullptr) {
    std::snprintf(name, size, "SIG%s", abbrev);
  } else {
    std::snprintf(name, size, "signal %d", signo);
  }
}

// "twinfold: " and line on standard error, where that is not the screen.
void tell(std::string_view line) {
  if (terminal_is_stream(2)) return;
  stream_write(2, "twinfold: ");
  stream_write(2, line);
  stream_write(2, "\n");
}
}  // namespace

void tell_stop_after_end(int row, int col, int signo) {
  char line[160];
  std::snprintf(line, sizeof line, "Signal %d (%s) came after the run was complete.", signo,
                strsignal(signo));
  print_at(row, col, line);
  char name[32];
  signal_name(signo, name, sizeof name);
  std::snprintf(line, sizeof line, "%s came after the run was complete", name);
  tell(line);
}

void tell_stopped(int signo, bool ran, long pairs) {
  char name[32];
  signal_name(signo, name, sizeof name);
  const char* why = signo == SIGPIPE ? " (a pipe it wrote to was closed)" : "";
  char line[200];
  if (ran) {
    std::snprintf(line, sizeof line,
                  "stopped by %s%s after %ld pair%s; the control file was not replaced", name, why,
                  pairs, pairs == 1 ? "" : "s");
  } else {
    std::snprintf(line, sizeof line, "stopped by %s%s at the start screen; nothing was changed",
                  name, why);
  }
  tell(line);
}

void tell_not_replaced(const char* control_path, const char* reason, bool complete) {
  if (terminal_is_stream(2)) return;
  stream_write(2, "twinfold: control file not replaced (");
  stream_note(2, write_quoted(2, reason));
  stream_write(2, "); ");
  stream_note(2, write_quoted(2, control_path));
  char line[80];
  std::snprintf(line, sizeof line,
                complete ? " is unchanged; the new lines are in %s\n"
                         : " is unchanged; %s holds only part of the new lines\n",
                kWorkName);
  stream_write(2, line);
}

namespace {
void other_links_text(char* line, size_t size, long others) {
  std::snprintf(line, size, " had %ld other name%s (hard links), which keep the old lines.", others,
                others == 1 ? "" : "s");
}
}  // namespace

void show_other_links(int row, int col, const char* control_path, long others) {
  char line[96];
  other_links_text(line, sizeof line, others);
  print_within(row, col, control_path, 1, line);
}

void tell_other_links(const char* control_path, long others) {
  if (terminal_is_stream(2)) return;
  char line[96];
  other_links_text(line, sizeof line, others);
  stream_write(2, "twinfold: ");
  stream_note(2, write_quoted(2, control_path));
  line[std::strlen(line) - 1] = '\n';  // the full stop ends a line on the screen only
  stream_write(2, line);
}

void tell_input_ended() {
  tell(
      "the input ended at the start screen: nothing was done"
      " (--yes runs without waiting for a key)");
}

bool tell_lost_lines(int row) {
  const int out = stream_write_error(1), err = stream_write_error(2);
  if (out == 0 && err == 0) return false;
  char line[160];
  std::snprintf(line, sizeof line, "Lines could not be written to standard %s: %s.",
                out != 0 ? "output" : "error", std::strerror(out != 0 ? out : err));
  print_at(std::min(row, 24), 1, line);
  if (err == 0) {
    std::snprintf(line, sizeof line, "lines could not be written to standard output: %s",
                  std::strerror(out));
    tell(line);
  }
  return true;
}

void ProgressRows::draw_pending() {
  if (pending_) draw_progress(path_a_, path_b_);
  pending_ = false;
}

void ProgressRows::show(const ControlRecord& rec) {
  const size_t len_a = strnlen(rec.file_name_a, kRowCells + 1);
  const size_t len_b = strnlen(rec.file_name_b, kRowCells + 1);
  pending_ = len_a <= kRowCells && len_b <= kRowCells;
  if (!pending_) {
    draw_progress(rec.file_name_a, rec.file_name_b);
    return;
  }
  std::memcpy(path_a_, rec.file_name_a, len_a + 1);
  std::memcpy(path_b_, rec.file_name_b, len_b + 1);
}
