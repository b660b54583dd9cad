#ifndef TWINFOLD_SYNC_PAIR_UPDATE_H_
#define TWINFOLD_SYNC_PAIR_UPDATE_H_

#include <memory>

#include "os/file_system.h"
#include "sync/batch.h"
#include "sync/control_record.h"
#include "sync/copy.h"
#include "sync/look_ahead.h"
#include "sync/outcome.h"
#include "sync/pair_state.h"
#include "sync/run_files.h"
#include "sync/run_options.h"

// Carries a pair's action out and records it: for 'A' and 'B' the copy
// through its stages, for 'A', 'B' and 'D' the settled line in control_rec;
// a copy that cannot be made safely turns into 'E', with its reason in the
// pair. A pair with st.compare_first whose files hold the same bytes is
// settled without a copy: the earlier file gets the later one's time. A dry run plans each copy and
// stops there. With options.batch (never with verbose, whose lines name each copy as it is made) a
// small copy over an existing file waits in the batch with its settled line.
class PairUpdater {
 public:
  PairUpdater(FileSystem& fs, const RunFiles& run_files, const RunOptions& options, Batch& batch,
              LookAhead* look_ahead)
      : fs_(fs),
        copier_(fs, run_files, options),
        options_(options),
        batch_(batch),
        look_ahead_(look_ahead),
        settled_(std::make_unique<RecordBuffer>()) {}

  // The pair's outcome; *held is true when its copy waits in the batch, which
  // then writes its line and reports it; else the caller does both.
  Outcome update(const ControlRecord& rec, PairState& st, RecordBuffer& control_rec, bool* held);
  long directories_made() const { return copier_.directories_made(); }

 private:
  Outcome copy(const ControlRecord& rec, PairState& st, RecordBuffer& control_rec, bool* held);
  Outcome fail(PairState& st, Reason why);
  void changed(const CopySides& sides);
  bool settle_same(const ControlRecord& rec, PairState& st, RecordBuffer& control_rec);

  FileSystem& fs_;
  Copier copier_;
  const RunOptions options_;
  Batch& batch_;
  LookAhead* look_ahead_;
  std::unique_ptr<RecordBuffer> settled_;  // a waiting copy's settled line
  std::unique_ptr<char[]> compare_area_;   // both files' blocks, made at the first comparison
};

#endif  // TWINFOLD_SYNC_PAIR_UPDATE_H_
