// The conflicts of a run with --interactive: during the pass each is put
// off (its line goes to the work file as read, its place and line to the
// spill file); once every other pair was visited, each is inspected again
// and shown on its own screen, the choice carried out and its settled line
// put in its place in the work file.
#ifndef TWINFOLD_SYNC_CONFLICT_ROUND_H_
#define TWINFOLD_SYNC_CONFLICT_ROUND_H_

#include <functional>
#include <memory>

#include "os/file_system.h"
#include "os/text_file.h"
#include "os/text_splice.h"
#include "sync/conflict_spill.h"
#include "sync/control_record.h"
#include "sync/inspect.h"
#include "sync/outcome.h"
#include "sync/pair_state.h"
#include "sync/pair_update.h"
#include "sync/reporter.h"
#include "sync/run_files.h"

class ConflictRound {
 public:
  ConflictRound(FileSystem& fs, const RunFiles& run_files, PairUpdater& updater, Reporter& reporter)
      : inspector_(fs, run_files, nullptr), updater_(updater), reporter_(reporter) {}

  // Whether a pair so decided and updated is a conflict to put off.
  static bool is_put_off(const PairState& st, Outcome outcome);
  // Writes line, as read, to work and keeps its place; false when the spill
  // file failed, and the caller reports the pair as it is.
  bool put_off(TextWriter& work, const RecordBuffer& line);
  // Each conflict put off, in order: with ask, its screen and the choice
  // carried out, its line replaced in work where it was settled (the work
  // file's directory is dir); without, each reported as the pass would.
  // other gives the other lines to put in the work file in the same splice
  // (those of the pairs kept for the end), in the order of their places.
  void run(TextWriter& work, const char* dir, bool ask,
           const std::function<bool(LineSwap&)>& other = {});

 private:
  bool next_swap(LineSwap& swap, bool ask);
  void settle(bool ask);

  Inspector inspector_;
  PairUpdater& updater_;
  Reporter& reporter_;
  ConflictSpill spill_;
  long number_ = 0;
  bool skip_all_ = false;
  std::unique_ptr<SpilledConflict> entry_ = std::make_unique<SpilledConflict>();
  std::unique_ptr<RecordBuffer> line_ = std::make_unique<RecordBuffer>();
  std::unique_ptr<ControlRecord> rec_ = std::make_unique<ControlRecord>();
  PairState st_;
};

#endif  // TWINFOLD_SYNC_CONFLICT_ROUND_H_
