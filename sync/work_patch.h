// Lines of the work file put back as they were read: a pair whose action was
// kept for the end of the run had its settled line written in its place
// during the pass; when that action does not happen (it failed, or the run
// stops before it), the line as read must stand there instead.
#ifndef TWINFOLD_SYNC_WORK_PATCH_H_
#define TWINFOLD_SYNC_WORK_PATCH_H_

#include <cstdint>

#include "os/spill_file.h"
#include "os/text_file.h"
#include "os/text_splice.h"
#include "sync/control_record.h"

// Where a line went in the work file: its offset and the bytes written there.
struct WorkPlace {
  uint64_t offset = 0;
  uint64_t written = 0;
};

// The bytes the work file takes for line: a carriage return before each line feed.
uint64_t written_length(const RecordBuffer& line);

// Appends to patches: the bytes at place are to become line (as the work
// file writes it). Patches are put in the order of their places.
Status put_patch(SpillFile& patches, const WorkPlace& place, const RecordBuffer& line);
// Reads the next patch into place and line; false at the end or on a failure.
bool take_patch(SpillFile& patches, WorkPlace& place, RecordBuffer& line);

// The next patch of patches as a line to splice into the work file, its
// text in line; false at the end or on a failure (patches.failure() tells).
bool next_patch(SpillFile& patches, RecordBuffer& line, LineSwap& swap);

// Applies patches, in the order of their places, to the work file w: the
// bytes from the first patch's place on are set aside in an unlinked file
// made in spill_dir, the work file is cut there and written on with each
// patched line in its place. The first failure, also kept in w.failure, so
// that the work file is never taken for complete.
Status patch_work_file(TextWriter& w, SpillFile& patches, const char* spill_dir);

#endif  // TWINFOLD_SYNC_WORK_PATCH_H_
