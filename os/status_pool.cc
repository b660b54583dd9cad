#include "os/status_pool.h"

#include <linux/limits.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <system_error>

#include "os/file_system.h"

enum class SlotState { kFree, kQueued, kDone };

struct PoolSlot {
  SlotState state = SlotState::kFree;
  uint64_t seq = 0;
  int started = 0;          // queries of this pair begun (0 to 2)
  int pending = 0;          // queries of this pair not yet answered
  uint64_t generation = 0;  // the oldest generation its queries began in
  char path[2][PATH_MAX];
  FileInfo info[2];
  Status status[2];
};

StatusPool::StatusPool(FileSystem& fs) : fs_(fs) {}

StatusPool::~StatusPool() {
  stop();
}

// The queued pair with the lowest seq that has a query not yet begun.
PoolSlot* StatusPool::next_work() {
  PoolSlot* best = nullptr;
  for (int i = 0; i < kAheadPairs; ++i) {
    PoolSlot& s = slots_[i];
    if (s.state == SlotState::kQueued && s.started < 2 && (best == nullptr || s.seq < best->seq)) {
      best = &s;
    }
  }
  return best;
}

void StatusPool::work() {
  std::unique_lock<std::mutex> held(lock_);
  for (;;) {
    PoolSlot* s = nullptr;
    work_ready_.wait(held, [&] { return stopping_ || (s = next_work()) != nullptr; });
    if (stopping_) return;
    const int side = s->started++;
    if (s->generation > generation_) s->generation = generation_;
    held.unlock();
    FileInfo info;
    const auto began = std::chrono::steady_clock::now();
    const Status status = fs_.stat(s->path[side], info);
    const auto took = std::chrono::steady_clock::now() - began;
    held.lock();
    answered_ns_ += std::chrono::duration_cast<std::chrono::nanoseconds>(took).count();
    ++answered_queries_;
    s->info[side] = info;
    s->status[side] = status;
    if (--s->pending == 0) {
      s->state = SlotState::kDone;
      answered_.notify_one();
    }
  }
}

bool StatusPool::start() {
  std::lock_guard<std::mutex> held(lock_);
  if (running_) return true;
  if (!slots_) slots_ = std::make_unique<PoolSlot[]>(kAheadPairs);
  if (!workers_) workers_ = std::make_unique<std::thread[]>(kPoolThreads);
  stopping_ = false;
  for (int i = 0; i < kAheadPairs; ++i) slots_[i].state = SlotState::kFree;
  // Signals are the main thread's to handle: every thread starts with all of
  // them blocked, as it inherits the mask of the thread that makes it.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  int started = 0;
  try {
    for (; started < kPoolThreads; ++started) workers_[started] = std::thread([this] { work(); });
  } catch (const std::system_error&) {
    // Fewer threads only mean fewer queries at once; none means in line.
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  running_ = started > 0;
  return running_;
}

void StatusPool::stop() {
  {
    std::lock_guard<std::mutex> held(lock_);
    if (!running_) return;
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (int i = 0; i < kPoolThreads; ++i) {
    if (workers_[i].joinable()) workers_[i].join();
  }
  running_ = false;
}

bool StatusPool::submit(uint64_t seq, const char* path_a, const char* path_b) {
  std::lock_guard<std::mutex> held(lock_);
  if (!running_) return false;
  PoolSlot& s = slots_[seq % kAheadPairs];
  if (s.state != SlotState::kFree) return false;
  if (strnlen(path_a, PATH_MAX) == PATH_MAX || strnlen(path_b, PATH_MAX) == PATH_MAX) return false;
  std::strcpy(s.path[0], path_a);
  std::strcpy(s.path[1], path_b);
  s.seq = seq;
  s.started = 0;
  s.pending = 2;
  s.generation = UINT64_MAX;
  s.state = SlotState::kQueued;
  work_ready_.notify_one();
  work_ready_.notify_one();
  return true;
}

bool StatusPool::take(uint64_t seq, const char* path_a, const char* path_b, FileInfo info[2],
                      Status status[2]) {
  std::unique_lock<std::mutex> held(lock_);
  if (!slots_) return false;
  PoolSlot& s = slots_[seq % kAheadPairs];
  if (s.state == SlotState::kFree || s.seq > seq) return false;
  // A place is freed only once no worker can still write into it: an earlier
  // pair's when none of its queries has begun or all are answered.
  answered_.wait(held,
                 [&] { return s.state == SlotState::kDone || (s.seq != seq && s.started == 0); });
  const bool usable = s.seq == seq && s.state == SlotState::kDone && s.generation == generation_ &&
                      std::strcmp(s.path[0], path_a) == 0 && std::strcmp(s.path[1], path_b) == 0;
  s.state = SlotState::kFree;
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

void StatusPool::invalidate() {
  std::lock_guard<std::mutex> held(lock_);
  ++generation_;
}
