// --log=FILE: one line per event appended to FILE as the run goes, each
// "YYYY/MM/DD HH:MM:SS [PID] " in local time and then the event's words,
// its paths in the control file's escapes, so that every event is one line.
// Each line is one write to a file opened with O_APPEND: two runs logging
// to the same file never mix inside a line, and a killed run leaves its
// lines so far.
#ifndef TWINFOLD_SYNC_RUN_LOG_H_
#define TWINFOLD_SYNC_RUN_LOG_H_

#include <ctime>
#include <string>
#include <string_view>

#include "os/fd.h"
#include "os/status.h"

// Why a log was refused, beside a failed open's errno.
enum class LogRefusal : unsigned char { kNone, kNotRegular, kControlFile, kWorkFile };

class RunLog {
 public:
  // Opens path for appending, never following a symbolic link in its last
  // name nor waiting on a FIFO; refused when it is no regular file, or is
  // the control file (at control_path) or the work file (work_name, in the
  // working directory), whatever name it is given by. False with *why (and
  // *error for a failed open) when refused.
  bool open(const char* path, const char* control_path, const char* work_name, LogRefusal* why,
            int* error);
  bool is_open() const { return fd_.is_open(); }
  // One line: the stamp, the process id, text and a line end, in one write.
  void write(std::string_view text);
  // The first failed write, or ok.
  const Status& failure() const { return failure_; }

 private:
  Fd fd_;
  std::string line_;    // the line being written, reused
  char head_[96] = {};  // "stamp [pid] " of the second head_time_
  time_t head_time_ = -1;
  Status failure_;
};

// The refusal in words for "twinfold: cannot log to 'FILE': WORDS".
const char* log_refusal_text(LogRefusal why, int error);

#endif  // TWINFOLD_SYNC_RUN_LOG_H_
