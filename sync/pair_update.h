#ifndef TWINFOLD_SYNC_PAIR_UPDATE_H_
#define TWINFOLD_SYNC_PAIR_UPDATE_H_

#include <functional>
#include <memory>
#include <utility>

#include "os/file_system.h"
#include "sync/batch.h"
#include "sync/conflict_copy.h"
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
// small copy waits in the batch with its settled line.
// With options.prefer a conflict the rule can order is settled by a copy,
// the loser first kept as a conflict copy (a dry run names it and stops).
class PairUpdater {
 public:
  PairUpdater(FileSystem& fs, const RunFiles& run_files, const RunOptions& options, Batch& batch,
              LookAhead* look_ahead)
      : fs_(fs),
        copier_(fs, run_files, options),
        options_(options),
        batch_(batch),
        look_ahead_(look_ahead),
        settled_(std::make_unique<RecordBuffer>()),
        keeper_(fs),
        conflict_name_(std::make_unique<char[]>(PATH_MAX)) {}

  // The pair's outcome; *held is true when its copy waits in the batch, which
  // then writes its line and reports it; else the caller does both. With
  // held null the copy goes alone, never waiting.
  Outcome update(const ControlRecord& rec, PairState& st, RecordBuffer& control_rec, bool* held);
  long directories_made() const { return copier_.directories_made(); }
  // A conflict settled with winner ('A' or 'B') kept, as --prefer settles it.
  Outcome settle_conflict_as(const ControlRecord& rec, PairState& st, RecordBuffer& control_rec,
                             char winner);
  // The conflict copy the last update kept (a dry run: would keep), or null.
  const char* conflict_copy() const {
    return conflict_name_[0] != '\0' ? conflict_name_.get() : nullptr;
  }
  void tell_to(Reporter* reporter) { copier_.tell_to(reporter); }
  // Called before a copy that goes alone while the batch holds copies.
  void set_before_alone(std::function<void()> hook) { before_alone_ = std::move(hook); }

 private:
  Outcome copy(const ControlRecord& rec, PairState& st, RecordBuffer& control_rec, bool* held,
               bool conflict = false);
  bool keep_loser(const CopySides& sides, const CopyPlan& plan, PairState& st, Reason& why);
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
  ConflictKeeper keeper_;
  std::unique_ptr<char[]> conflict_name_;  // the last update's conflict copy, or empty
  std::function<void()> before_alone_;
};

#endif  // TWINFOLD_SYNC_PAIR_UPDATE_H_
