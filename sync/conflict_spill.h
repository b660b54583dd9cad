// The conflicts a run with --interactive puts off until every other pair
// was visited, kept in an unlinked file rather than in memory: per
// conflict, where its line lies in the work file and the line as read, from
// which its pair is split and inspected again for its screen.
#ifndef TWINFOLD_SYNC_CONFLICT_SPILL_H_
#define TWINFOLD_SYNC_CONFLICT_SPILL_H_

#include <cstdint>

#include "os/fd.h"
#include "sync/control_record.h"

struct SpilledConflict {
  int64_t offset = 0;  // of its line in the work file
  int64_t len = 0;     // of its line as written there
  RecordBuffer line;   // the line as read
};

class ConflictSpill {
 public:
  // Adds one; false when the file cannot be made or written.
  bool add(int64_t offset, int64_t len, const RecordBuffer& line);
  long count() const { return count_; }
  // Back to the first, for reading them in order.
  bool rewind();
  // The next one into c; false after the last or on a failed read.
  bool next(SpilledConflict& c);

 private:
  Fd file_;
  long count_ = 0;
  int64_t read_at_ = 0;
};

#endif  // TWINFOLD_SYNC_CONFLICT_SPILL_H_
