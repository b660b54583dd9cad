#include "os/status_pool.h"

#include <linux/limits.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "os/file_system.h"
#include "os/source_snapshot.h"

// kAbandoned: known to be stale while a query was under way; the worker that
// answers its last one frees the place.
enum class SlotState { kFree, kQueued, kDone, kAbandoned };

struct PoolSlot {
  SlotState state = SlotState::kFree;
  uint64_t seq = 0;
  int started = 0;          // queries of this pair begun (0 to 2)
  int pending = 0;          // queries of this pair not yet answered
  uint64_t generation = 0;  // the changes made when its first query began
  uint64_t hash[2] = {};    // of its paths
  std::string path[2];
  FileInfo info[2];
  Status status[2];
  bool slow[2] = {};                         // whether each side's query was slow
  std::unique_ptr<SourceSnapshot> snapshot;  // the file a copy would read, read ahead; made then
  int64_t snapshot_room = 0;                 // the room kept for it
};

// One change: the hash of the path it replaced or made, and the file that was there.
struct PoolChange {
  uint64_t hash = 0;
  dev_t dev = 0;
  ino_t ino = 0;
};

namespace {
// A place keeps the room of a path up to this long, so that the places of a
// wide window hold little more than their paths.
constexpr size_t kKeptPathRoom = 256;

// FNV-1a: two paths that share a hash only cost an answer, queried again in line.
uint64_t path_hash(const char* path) {
  uint64_t h = 14695981039346656037ull;
  for (; *path != '\0'; ++path) h = (h ^ static_cast<unsigned char>(*path)) * 1099511628211ull;
  return h;
}
}  // namespace

StatusPool::StatusPool(FileSystem& fs) : fs_(fs) {}

// The oldest queued pair with a query not yet begun; the queries of pairs
// given up or passed by before they began are dropped on the way.
PoolSlot* StatusPool::next_work() {
  while (!todo_.empty()) {
    PoolSlot& s = slots_[todo_.front() % kMostAheadPairs];
    const bool due = s.state == SlotState::kQueued && s.seq == todo_.front() && s.started < 2;
    todo_.pop_front();
    if (due) return &s;
  }
  return nullptr;
}

void StatusPool::work() {
  std::unique_lock<std::mutex> held(lock_);
  for (;;) {
    PoolSlot* s = nullptr;
    while (!stopping_ && (s = next_work()) == nullptr) {
      ++idle_;
      work_ready_.wait(held);
      --idle_;
    }
    if (stopping_) return;
    const int side = s->started++;
    if (s->generation > generation_) s->generation = generation_;
    held.unlock();
    FileInfo info;
    const auto began = std::chrono::steady_clock::now();
    const Status status = dirs_->stat(side, s->path[side].c_str(), info);
    const auto took = std::chrono::steady_clock::now() - began;
    held.lock();
    const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(took).count();
    answered_ns_ += ns;
    ++answered_queries_;
    s->info[side] = info;
    s->status[side] = status;
    s->slow[side] = snapshots_after_ns_ >= 0 && ns >= snapshots_after_ns_;
    if (s->pending == 1) read_ahead(held, *s);
    if (--s->pending == 0) {
      if (s->state == SlotState::kAbandoned) release(*s);
      s->state = s->state == SlotState::kAbandoned ? SlotState::kFree : SlotState::kDone;
      if (awaited_ == s) {  // the owner waits for this very place
        awaited_ = nullptr;
        held.unlock();
        answered_.notify_one();
        held.lock();
      }
    }
  }
}

// The side whose file a copy of the pair would read, where the answers show
// one (times that differ, or a side missing) and that side is slow to ask;
// -1 for none, or when there is no room for it.
int StatusPool::source_to_read(const PoolSlot& s) const {
  if (s.state != SlotState::kQueued || snapshots_after_ns_ < 0) return -1;
  int side = -1;
  if (s.info[0].present && s.info[1].present) {
    const timespec& a = s.info[0].mtime;
    const timespec& b = s.info[1].mtime;
    if (a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec) return -1;
    side = a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec) ? 0 : 1;
  } else if (s.info[0].present != s.info[1].present) {
    side = s.info[0].present ? 0 : 1;
    if (s.status[1 - side].error != ENOENT) return -1;
  } else {
    return -1;
  }
  const int64_t size = s.info[side].size;
  if (!s.slow[side] || size > kSnapshotMost || snapshot_bytes_ + size > kSnapshotRoom) return -1;
  return side;
}

// Under the lock, as the last answer of s comes: reads the file a copy would
// read, outside the lock, before the pair counts as answered.
void StatusPool::read_ahead(std::unique_lock<std::mutex>& held, PoolSlot& s) {
  if (s.started < 2) return;  // the other query is still to begin
  const int side = source_to_read(s);
  if (side < 0) return;
  s.snapshot_room = s.info[side].size;
  snapshot_bytes_ += s.snapshot_room;
  held.unlock();
  s.snapshot = std::make_unique<SourceSnapshot>();
  take_snapshot(fs_, s.path[side].c_str(), s.snapshot_room, *s.snapshot);
  held.lock();
}

// Gives up what a place read ahead, as it is freed.
void StatusPool::release(PoolSlot& s) {
  snapshot_bytes_ -= s.snapshot_room;
  s.snapshot_room = 0;
  s.snapshot.reset();
}

StatusPool::~StatusPool() {
  stop();
}

bool StatusPool::start() {
  std::unique_lock<std::mutex> held(lock_);
  if (running_) return true;
  if (!slots_) slots_ = std::make_unique<PoolSlot[]>(kMostAheadPairs);
  if (!changes_) changes_ = std::make_unique<PoolChange[]>(kChangesKept);
  if (!gang_) {
    gang_ = std::make_unique<ThreadGang>(
        kMostPoolThreads, [](void* pool) { static_cast<StatusPool*>(pool)->work(); }, this);
  }
  stopping_ = false;
  for (int i = 0; i < kMostAheadPairs; ++i) {
    release(slots_[i]);
    slots_[i].state = SlotState::kFree;
  }
  todo_.clear();
  dirs_ = std::make_unique<DirStat>(fs_);
  running_ = gang_->start(kPoolThreads) > 0;  // fewer only mean fewer queries at once
  return running_;
}

void StatusPool::widen(int threads) {
  std::lock_guard<std::mutex> held(lock_);
  if (running_) gang_->start(threads);
}

void StatusPool::stop() {
  {
    std::lock_guard<std::mutex> held(lock_);
    if (!running_) return;
    stopping_ = true;
  }
  work_ready_.notify_all();
  gang_->join();
  dirs_.reset();  // no descriptor is kept between runs of the pool
  running_ = false;
}

// Under the lock: queues the two paths of pair seq, as submit does.
bool StatusPool::queue(uint64_t seq, const char* path_a, const char* path_b) {
  PoolSlot& s = slots_[seq % kMostAheadPairs];
  if (s.state != SlotState::kFree) return false;
  if (strnlen(path_a, PATH_MAX) == PATH_MAX || strnlen(path_b, PATH_MAX) == PATH_MAX) return false;
  s.path[0].assign(path_a);
  s.path[1].assign(path_b);
  s.hash[0] = path_hash(path_a);
  s.hash[1] = path_hash(path_b);
  s.seq = seq;
  s.started = 0;
  s.pending = 2;
  s.generation = UINT64_MAX;
  s.state = SlotState::kQueued;
  todo_.push_back(seq);
  todo_.push_back(seq);
  return true;
}

// Outside the lock: wakes a thread for each query queued, as far as threads wait.
void StatusPool::wake(int queries) {
  for (int i = 0; i < queries; ++i) work_ready_.notify_one();
}

bool StatusPool::submit(uint64_t seq, const char* path_a, const char* path_b) {
  const Request request{seq, path_a, path_b};
  return submit_many(&request, 1) == 1;
}

int StatusPool::submit_many(const Request* requests, int count) {
  std::unique_lock<std::mutex> held(lock_);
  if (!running_) return 0;
  int queued = 0;
  while (queued < count &&
         queue(requests[queued].seq, requests[queued].path_a, requests[queued].path_b)) {
    ++queued;
  }
  const int idle = idle_;
  held.unlock();
  wake(std::min(2 * queued, idle));
  return queued;
}

// Whether a change since the slot's first query began names one of its paths.
bool StatusPool::named_since(const PoolSlot& s) const {
  if (s.generation >= generation_) return false;  // none, or no query begun yet
  if (generation_ - s.generation > kChangesKept) return true;
  for (uint64_t g = s.generation + 1; g <= generation_; ++g) {
    const PoolChange& c = changes_[g % kChangesKept];
    if (c.hash == s.hash[0] || c.hash == s.hash[1]) return true;
  }
  return false;
}

// Whether no change since the slot's first query began can have changed its answers.
bool StatusPool::fresh(const PoolSlot& s) const {
  if (s.generation >= generation_) return true;
  if (!s.info[0].present || !s.info[1].present) return false;
  if (generation_ - s.generation > kChangesKept) return false;
  // One pass over the changes: a path of the slot named, or a file it found replaced.
  for (uint64_t g = s.generation + 1; g <= generation_; ++g) {
    const PoolChange& c = changes_[g % kChangesKept];
    if (c.hash == s.hash[0] || c.hash == s.hash[1]) return false;
    for (const FileInfo& side : s.info) {
      if (c.ino != 0 && side.dev == c.dev && side.ino == c.ino) return false;
    }
  }
  return true;
}

// Gives up a stale slot at once: a query not yet begun never begins, and the
// place is freed by the worker that answers the last one under way.
void StatusPool::abandon(PoolSlot& s) {
  s.pending -= 2 - s.started;
  s.started = 2;
  s.state = s.pending == 0 ? SlotState::kFree : SlotState::kAbandoned;
}

bool StatusPool::take(uint64_t seq, const char* path_a, const char* path_b, FileInfo info[2],
                      Status status[2], SourceSnapshot* snapshot) {
  std::unique_lock<std::mutex> held(lock_);
  if (!slots_) return false;
  last_take_waited_ = false;
  PoolSlot& s = slots_[seq % kMostAheadPairs];
  if (s.state == SlotState::kFree || s.state == SlotState::kAbandoned || s.seq > seq) return false;
  if (s.seq == seq && s.state == SlotState::kQueued && named_since(s)) {
    abandon(s);
    return false;
  }
  // A place is freed only once no worker can still write into it: an earlier
  // pair's when none of its queries has begun or all are answered.
  const auto passable = [&] {
    return s.state == SlotState::kDone || (s.seq != seq && s.started == 0);
  };
  last_take_waited_ = !passable();
  if (last_take_waited_) {
    awaited_ = &s;
    answered_.wait(held, passable);
    awaited_ = nullptr;
  }
  const bool usable = s.seq == seq && s.state == SlotState::kDone && fresh(s) &&
                      s.path[0] == path_a && s.path[1] == path_b;
  s.state = SlotState::kFree;
  for (std::string& path : s.path) {
    if (path.capacity() > kKeptPathRoom) std::string().swap(path);  // a long path's room
  }
  if (usable && snapshot != nullptr && s.snapshot && !s.snapshot->path.empty()) {
    std::swap(*snapshot, *s.snapshot);
  }
  release(s);
  if (!usable) return false;
  info[0] = s.info[0];
  info[1] = s.info[1];
  status[0] = s.status[0];
  status[1] = s.status[1];
  return true;
}

int64_t StatusPool::mean_query_ns() {
  std::lock_guard<std::mutex> held(lock_);
  const int64_t mean = answered_queries_ > 0 ? answered_ns_ / answered_queries_ : -1;
  answered_ns_ = answered_queries_ = 0;
  return mean;
}

void StatusPool::changed(const char* path, dev_t dev, ino_t ino) {
  std::lock_guard<std::mutex> held(lock_);
  ++generation_;
  if (!changes_) return;  // never started: no answer to drop
  changes_[generation_ % kChangesKept] = {path_hash(path), dev, ino};
}

void StatusPool::read_sources(int64_t slower_than_ns) {
  std::lock_guard<std::mutex> held(lock_);
  snapshots_after_ns_ = slower_than_ns;
}
