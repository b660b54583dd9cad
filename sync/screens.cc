#include "sync/screens.h"

#include <linux/limits.h>

#include <cstdio>
#include <cstring>

#include "screen/screen.h"

const char* const kWorkName = "rqx.rqx";

namespace {
// The maker's lines: all four on the start screen, the name and the manual on the closing screen.
constexpr std::string_view kMakerName = "Made by the TWINFOLD project";
constexpr std::string_view kMakerPurpose =
    "Keeps pairs of files in step, as a control file lists them";
constexpr std::string_view kMakerManual = "Manual: man twinfold";
constexpr std::string_view kMakerHelp = "Help:   twinfold --help";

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
  locate(11, 8);
  screen_print_outside(control_path);  // plain text: a '%' in it is never a format
  if (options.dry_run) print_at(13, 20, "Dry run: nothing will be created, copied or replaced");
  print_at(23, 10, "Press enter to continue");
  print_at(24, 10, "Escape to exit");
}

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
  if (!replaced) show_not_replaced(11, 1, control_path, reason, complete);
  screen_print("\r\n");
}

void show_stopped(const char* control_path, int signo, bool work_begun) {
  char line[160];
  std::snprintf(line, sizeof line, "Stopped by signal %d (%s): ", signo, strsignal(signo));
  print_at(22, 10, line);
  screen_print_outside(control_path);
  screen_print(" is unchanged.");
  if (work_begun) {
    std::snprintf(line, sizeof line, "%s holds only part of the new lines.", kWorkName);
    print_at(23, 10, line);
  }
  // Below the notice, on rows every screen has, where the shell's prompt goes;
  // the start screen's prompts there no longer hold.
  locate(work_begun ? 24 : 23, 1);
  screen_clear_to(24);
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
