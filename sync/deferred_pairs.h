// The pairs kept for the end of the pass (see deferral.h), and how the end
// settles them. During the pass each kept pair's settled line goes to the
// work file in its place, as though its action had happened, and the pair
// (that place, its line as read, what inspection saw) is set aside in a
// spill file, so that memory stays the same however many are kept. At the
// end the checks that need the whole pass are made; then either every kept
// action is carried out in order, or none is. Where one did not happen the
// work file gets that pair's line as read back in its place. A deletion's
// (or a pair gone from both sides') place holds nothing: its line is dropped.
#ifndef TWINFOLD_SYNC_DEFERRED_PAIRS_H_
#define TWINFOLD_SYNC_DEFERRED_PAIRS_H_

#include <memory>
#include <string>

#include "os/file_system.h"
#include "os/spill_file.h"
#include "os/text_file.h"
#include "os/trash.h"
#include "sync/control_record.h"
#include "sync/deferral.h"
#include "sync/pair_state.h"
#include "sync/pair_update.h"
#include "sync/reporter.h"
#include "sync/run_options.h"
#include "sync/screens.h"
#include "sync/work_patch.h"

class DeferredPairs {
 public:
  DeferredPairs(const RunOptions& options, FileSystem& fs, Trash& trash, PairUpdater& updater,
                Reporter& reporter, ProgressRows& progress, TextWriter& work)
      : options_(options),
        fs_(fs),
        trash_(trash),
        updater_(updater),
        reporter_(reporter),
        progress_(progress),
        work_(work) {}

  // The pair's deferral, counted for the end's checks (every pair is).
  Deferral note(const ControlRecord& rec, const PairState& st);
  // Keeps a pair that note deferred: its settled line goes to the work file
  // now (nothing held in a batch may come before it). False when that line
  // would not fit: the pair then goes its usual way, which reports it.
  bool keep(Deferral kind, const ControlRecord& rec, const PairState& st,
            const RecordBuffer& as_read);
  // At the end of a pass that read every line: the checks, then the kept
  // pairs' actions, or none of them; the work file patched to match.
  void settle();
  // A pass that did not read every line carries out nothing kept: each kept
  // line goes back as read, so the work file says only what happened.
  void abandon() { put_all_back(); }
  // After settle or abandon: the next line the work file must take in the
  // place of what the pass wrote there (the line as read of a kept pair
  // whose action did not happen), in the order of the places; false after
  // the last, or on a failure, which work's failure then holds.
  bool next_patch(LineSwap& swap);
  // Puts every such line in its place, for a run without conflicts to splice.
  void apply_patches();
  // The run stopped at the end's checks: the control file is not to be
  // replaced; stop_reason() says why, without a path.
  bool stopped() const { return !stop_reason_.empty(); }
  const std::string& stop_reason() const { return stop_reason_; }

 private:
  struct Head {     // no padding: every byte written is set
    uint64_t kind;  // a Deferral
    WorkPlace place;
    uint64_t line_len;
  };
  bool take(Head& head, RecordBuffer& line, PairState& st);
  void stop_for(const VanishedSide& side);
  void stop_for_deletions();
  void carry_out();
  Outcome carry_out_one(Deferral kind, const ControlRecord& rec, PairState& st);
  Outcome delete_one(const ControlRecord& rec, PairState& st);
  void put_all_back();
  void patch();

  const RunOptions& options_;
  FileSystem& fs_;
  Trash& trash_;
  PairUpdater& updater_;
  Reporter& reporter_;
  ProgressRows& progress_;
  TextWriter& work_;
  bool patches_ready_ = false;  // patch() has made them ready for next_patch
  SideCount sides_;
  long kept_ = 0;
  long deletions_ = 0;                  // of kept_, to the trash
  SpillFile kept_pairs_;                // Head, the line as read, PairState: one after another
  SpillFile patches_;                   // the lines to put back as read, in order
  std::unique_ptr<RecordBuffer> line_;  // made at the first kept pair
  std::unique_ptr<RecordBuffer> patch_line_;  // the patch next_patch gave last
  std::unique_ptr<ControlRecord> rec_;
  std::string stop_reason_;
};

#endif  // TWINFOLD_SYNC_DEFERRED_PAIRS_H_
