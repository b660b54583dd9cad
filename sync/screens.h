// The screens of a run that are not a pair's outcome: the start screen, the
// progress rows, the notices of a control file not replaced or a stopped
// run, and the closing screen.
#ifndef TWINFOLD_SYNC_SCREENS_H_
#define TWINFOLD_SYNC_SCREENS_H_

#include <cstddef>
#include <string_view>

#include "sync/control_record.h"
#include "sync/reporter.h"
#include "sync/run_options.h"

extern const char* const kWorkName;  // "rqx.rqx", in the working directory

void print_at(int row, int col, std::string_view text);
void show_start_screen(const char* control_path, const RunOptions& options);
// A plain statement, on the end screen, of where the lines of the run are;
// the control file's path is cut to keep it above last_row + 1.
// complete tells whether the work file holds every line of the run.
void show_not_replaced(int row, int col, const char* control_path, const char* reason,
                       bool complete, int last_row = 23);
// The closing screen keeps what the run did, two rows below its last text,
// so that it is still there at the shell's prompt.
void show_closing_screen(const char* control_path, const Reporter& reporter, bool replaced,
                         const char* reason, bool complete);
// The notice of a run a signal stopped: the control file is unchanged, and a
// work file that was begun holds only part of the new lines.
void show_stopped(const char* control_path, int signo, bool work_begun);
// A signal that came once the run was complete (the control file replaced,
// or nothing to replace): said at row, col, and on standard error where
// that is not the screen.
void tell_stop_after_end(int row, int col, int signo);
// On standard error, where that is not the screen: how far a stopped run got
// (ran: past the start screen, after pairs pairs), and SIGPIPE's cause.
void tell_stopped(int signo, bool ran, long pairs);
// On standard error, where that is not the screen: the control file not
// replaced, why, and where the new lines are.
void tell_not_replaced(const char* control_path, const char* reason, bool complete);
// A control file replaced that had other names (hard links): they keep the
// old lines. At row, col, its path cut to that row; on standard error, where
// that is not the screen.
void show_other_links(int row, int col, const char* control_path, long others);
void tell_other_links(const char* control_path, long others);
// On standard error, where that is not the screen (cron, a script): the
// input ended at the start screen, so nothing was done; --yes runs unattended.
void tell_input_ended();
// When a write to standard output or standard error failed: says so at row
// (at most 24) and on standard error when that still takes lines; false
// when every line was written.
bool tell_lost_lines(int row);

// "working on " and the current pair's two paths on rows 5 to 8, each filled
// out to 79 cells, a path longer than a row going on on the next, and cut
// in its middle where the two would pass row 8; rows 6 to 14 then show
// nothing an earlier pair left.
// A pair whose paths each fit a row is drawn only when it can be seen:
// before anything else is drawn, and before a frame. Rows 5 to 14 then
// depend on that pair alone, so the frames are those of drawing it at once;
// a longer pair, whose paths are not kept here, is drawn at once.
class ProgressRows {
 public:
  void show(const ControlRecord& rec);
  // Draws the pair waiting to be drawn, if one is.
  void draw_pending();

 private:
  static constexpr size_t kRowCells = 79;  // a byte is at most one cell
  bool pending_ = false;
  char path_a_[kRowCells + 1] = {};
  char path_b_[kRowCells + 1] = {};
};

#endif  // TWINFOLD_SYNC_SCREENS_H_
