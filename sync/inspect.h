#ifndef TWINFOLD_SYNC_INSPECT_H_
#define TWINFOLD_SYNC_INSPECT_H_

#include "os/file_system.h"
#include "sync/control_record.h"
#include "sync/look_ahead.h"
#include "sync/pair_state.h"
#include "sync/run_files.h"

// Learns the status of both files of a pair, opening neither.
class Inspector {
 public:
  // look_ahead may be null: every pair is then queried in line.
  Inspector(FileSystem& fs, const RunFiles& run_files, LookAhead* look_ahead)
      : fs_(fs), run_files_(run_files), look_ahead_(look_ahead) {}

  // Fills st with the stamps, sizes and stamp texts of both files;
  // action_sw becomes ' ', or 'E' when a status query failed, a file is the
  // run's own control or work file, or the line names no pair (see
  // names_a_pair) or not two paths: then nothing is queried. A pair inspected again
  // (look_ahead false) is queried in line.
  void inspect(const ControlRecord& rec, PairState& st, bool look_ahead = true);

 private:
  bool names_run_file(const FileInfo& info) const;

  FileSystem& fs_;
  const RunFiles& run_files_;
  LookAhead* look_ahead_;
};

#endif  // TWINFOLD_SYNC_INSPECT_H_
