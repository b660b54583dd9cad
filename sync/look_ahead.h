// Status queries of the pairs ahead, for control files whose paths lie on a
// slow file system (a network share): once queries in line prove slow, the
// pair lines after the current one, as the run's own reader has read them,
// are queried in the background while the run still decides each pair in
// order. On a local disk it never starts, since the hand-offs would cost
// more than they save.
#ifndef TWINFOLD_SYNC_LOOK_AHEAD_H_
#define TWINFOLD_SYNC_LOOK_AHEAD_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "os/dir_stat.h"
#include "os/file_info.h"
#include "os/file_system.h"
#include "os/source_snapshot.h"
#include "os/status.h"
#include "os/status_pool.h"
#include "sync/control_reader.h"
#include "sync/control_record.h"

class LookAhead {
 public:
  // first_window: the pairs queried ahead at each start (tests take a narrower one).
  LookAhead(FileSystem& fs, ControlReader& reader, int first_window = kAheadPairs)
      : fs_(fs), reader_(reader), first_window_(first_window), window_(first_window) {}
  ~LookAhead() { stop(); }
  LookAhead(const LookAhead&) = delete;
  LookAhead& operator=(const LookAhead&) = delete;

  // The status of both files of rec, the reader's current record: answered
  // ahead where that answer is for the same paths and no copy made since
  // can have changed it, else queried now.
  void query(const ControlRecord& rec, FileInfo info[2], Status status[2]);
  // Moves the file at path read ahead for the current pair's copy (a small
  // source on a slow file system) into out; false when there is none, and
  // the copy reads the file itself.
  bool hand_over(const char* path, SourceSnapshot& out);
  // A copy replaced or made the file at path (was: what stood there before),
  // or gave it a time: the answers it may have changed are not used (see
  // StatusPool::changed); the others still are.
  void changed(const char* path, const FileInfo& was);
  // Ends the background queries and joins the pool's threads; queries go in line from here.
  void stop();
  // Whether the pool's threads are running.
  bool running() const { return pool_ && pool_->running(); }
  // The pairs queried ahead now: the first window, wider while answers come back slowly.
  int window() const { return window_; }

 private:
  void query_in_line(const ControlRecord& rec, FileInfo info[2], Status status[2]);
  bool start();
  void top_up();
  bool take(uint64_t index, const ControlRecord& rec, FileInfo info[2], Status status[2]);
  void stop_when_fast();
  void pace();
  void end_trial();
  void reset_window();

  FileSystem& fs_;
  ControlReader& reader_;
  DirStat dir_stat_{fs_};                   // the queries in line
  std::unique_ptr<StatusPool> pool_;        // made when first started
  std::unique_ptr<ControlRecord> split_;    // a line ahead split, for its paths
  SourceSnapshot snapshot_;                 // read ahead for the current pair, if any
  std::vector<StatusPool::Request> batch_;  // the pairs top_up queues at once
  std::vector<std::string> batch_paths_;    // and their paths, two a pair
  bool may_start_ = true;                   // false once it has started too often or failed
  uint64_t pairs_seen_ = 0;                 // pairs the run has asked about
  uint64_t submitted_ = 0;                  // records up to here were looked at for queuing
  uint64_t take_from_ = 0;                  // the oldest record queued and not yet taken
  int64_t window_fastest_ns_ = INT64_MAX;   // the fastest pair of the window
  int window_pairs_ = 0;
  int starts_ = 0;
  const int first_window_;
  int window_;                // pairs queried ahead now
  int waits_ = 0;             // takes that waited at this width
  bool trial_ = false;        // the last widening is being judged
  bool may_widen_ = true;     // false once a widening did not help
  int64_t since_ns_ = 0;      // when the pairs counted now began to be taken
  uint64_t since_pairs_ = 0;  // and the pairs seen then
  int64_t before_ns_ = 0;     // the time per pair before the widening on trial
};

#endif  // TWINFOLD_SYNC_LOOK_AHEAD_H_
