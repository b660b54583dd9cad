// The record of a run whose standard error is the screen: its lines kept
// until the screens are done, then printed below the closing screen, the
// unsettled pairs first, then the changes, then the summary. The lines wait
// in two unlinked temporary files, not in memory, so that a run of any
// number of pairs holds a few kilobytes of them.
#ifndef TWINFOLD_SYNC_RECORD_SPOOL_H_
#define TWINFOLD_SYNC_RECORD_SPOOL_H_

#include <string>
#include <string_view>

#include "os/fd.h"
#include "os/status.h"

class RecordSpool {
 public:
  enum Section { kUnsettled, kChanges, kSections };

  // A whole line (with its line end) for section; the first line of a
  // section makes its file, in $TMPDIR or /tmp.
  void add(Section section, std::string_view line);
  // The summary line, printed last.
  void set_summary(std::string_view line) { summary_ = line; }
  // Whether no line but the summary is waiting: the closing screen shows that already.
  bool empty() const { return lines_ == 0; }
  // Every line to fd, the sections in order, then the summary; afterwards
  // the record is empty. A spool that failed is said as its last line.
  Status print(int fd);

 private:
  static constexpr size_t kBuffered = 16384;  // bytes a section holds before it writes them
  void keep(Section section);
  Status copy_out(Section section, int fd);

  Fd files_[kSections];
  std::string pending_[kSections];
  long long lines_ = 0;
  long long lost_ = 0;  // lines that could not be kept
  Status failure_;      // the first failure to keep a line
  std::string summary_;
};

#endif  // TWINFOLD_SYNC_RECORD_SPOOL_H_
