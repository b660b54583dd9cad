// Status queries run ahead of the run in a small fixed pool of threads, for
// file systems where each query waits a round trip (a network share). The
// run asks for each pair's answers strictly in order; an answer is given
// only for the very paths asked and only when no copy made since its query
// began can have changed what it found, else the caller queries in line. The
// queries go relative to a descriptor of each side's directory (DirStat),
// the only descriptors it holds, and only while it runs.
#ifndef TWINFOLD_OS_STATUS_POOL_H_
#define TWINFOLD_OS_STATUS_POOL_H_

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "os/dir_stat.h"
#include "os/file_info.h"
#include "os/source_snapshot.h"
#include "os/status.h"
#include "os/thread_gang.h"

// The pairs queried ahead: kAheadPairs at first, widened while answers come
// back slowly up to kMostAheadPairs; the threads likewise, for both paths of
// every pair ahead, up to kMostPoolThreads. The first window queues more
// queries than there are threads, so that a thread that has answered finds
// the next query waiting instead of waiting to be woken for it; and more
// threads than a share's server runs, so that its own threads never wait
// for the next query either.
constexpr int kAheadPairs = 512;
constexpr int kMostAheadPairs = 2048;
constexpr int kPoolThreads = 192;
constexpr int kMostPoolThreads = 256;
constexpr int kChangesKept = 4096;  // changes remembered; an answer older than them all is stale

class FileSystem;
struct PoolSlot;
struct PoolChange;

// The pool: its threads, the places of the pairs ahead and their answers.
// One owner starts and stops it; its threads block every signal, which are
// the main thread's to handle.
class StatusPool {
 public:
  explicit StatusPool(FileSystem& fs);
  ~StatusPool();  // stops the threads
  StatusPool(const StatusPool&) = delete;
  StatusPool& operator=(const StatusPool&) = delete;

  // Starts the threads; false when none could be started (the run then
  // queries in line).
  bool start();
  // Waits for the queries under way and ends the threads.
  void stop();
  bool running() const { return running_; }

  // Queues the two paths of pair seq; false when its place is still taken.
  // Pairs are queued in increasing seq, at most kMostAheadPairs beyond the
  // oldest not yet taken.
  bool submit(uint64_t seq, const char* path_a, const char* path_b);
  // One pair to queue with submit_many.
  struct Request {
    uint64_t seq;
    const char* path_a;
    const char* path_b;
  };
  // Queues the pairs of requests in order, as submit does each, under one
  // hold of the lock; how many were queued before the first refused.
  int submit_many(const Request* requests, int count);
  // Runs more threads, up to threads (at most kMostPoolThreads), for a wider window.
  void widen(int threads);
  // Whether the last take had to wait for an answer under way.
  bool last_take_waited() const { return last_take_waited_; }
  // The answers for pair seq, waiting for them when under way; false (and
  // the place freed) when pair seq was not queued with these paths or its
  // answers may be stale; an answer known to be stale is not waited for.
  // Frees the places of earlier pairs never taken. With snapshot, the file
  // read ahead for the pair, if any, is given there (else it is left as it was).
  bool take(uint64_t seq, const char* path_a, const char* path_b, FileInfo info[2],
            Status status[2], SourceSnapshot* snapshot = nullptr);
  // From now on, where a pair's answers show a copy (times that differ, or
  // a side missing) and the file it would read was asked in slower_than_ns
  // or more, that file is read ahead (take_snapshot) if it is small; -1: never.
  void read_sources(int64_t slower_than_ns);
  // A copy replaced or made the file at path, or changed its times; dev and
  // ino are the file that was there (0 when none). An answer whose query
  // began before now is stale when its pair names path (as spelt), found
  // that file under any name, or found a side missing or no regular file (a
  // copy or a directory it made may stand there now).
  void changed(const char* path, dev_t dev, ino_t ino);
  // The mean time of the queries answered since the last call, in
  // nanoseconds; -1 when none was.
  int64_t mean_query_ns();

 private:
  void work();
  PoolSlot* next_work();
  bool named_since(const PoolSlot& s) const;
  bool fresh(const PoolSlot& s) const;
  void abandon(PoolSlot& s);
  int source_to_read(const PoolSlot& s) const;
  void read_ahead(std::unique_lock<std::mutex>& held, PoolSlot& s);
  void release(PoolSlot& s);
  bool queue(uint64_t seq, const char* path_a, const char* path_b);
  void wake(int queries);

  FileSystem& fs_;
  std::unique_ptr<PoolSlot[]> slots_;
  std::unique_ptr<PoolChange[]> changes_;  // change g at g % kChangesKept
  std::unique_ptr<DirStat> dirs_;          // the threads' queries, while they run
  std::unique_ptr<ThreadGang> gang_;       // made when first started
  std::mutex lock_;
  std::deque<uint64_t> todo_;           // a pair's seq once for each query to begin
  int idle_ = 0;                        // threads waiting for a query to begin
  std::condition_variable work_ready_;  // a query was queued, or the pool stops
  std::condition_variable answered_;    // the awaited pair's queries are all answered
  PoolSlot* awaited_ = nullptr;         // the place take waits for, if any
  uint64_t generation_ = 0;             // the changes so far
  int64_t answered_ns_ = 0;             // the time the queries answered since the last look took
  int64_t answered_queries_ = 0;        // and how many they were
  int64_t snapshots_after_ns_ = -1;     // read_sources's time; -1: none read ahead
  int64_t snapshot_bytes_ = 0;          // the room the files read ahead keep
  bool last_take_waited_ = false;
  bool stopping_ = false;
  bool running_ = false;
};

#endif  // TWINFOLD_OS_STATUS_POOL_H_
