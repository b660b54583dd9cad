#include "os/status_pool.h"

#include <linux/limits.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "os/files.h"

namespace {
enum class SlotState { kFree, kQueued, kDone };

struct Slot {
  SlotState state = SlotState::kFree;
  uint64_t seq = 0;
  int started = 0;          // queries of this pair begun (0 to 2)
  int pending = 0;          // queries of this pair not yet answered
  uint64_t generation = 0;  // the oldest generation its queries began in
  char path[2][PATH_MAX];
  FileInfo info[2];
  Status status[2];
};

// The pool's state: one run at a time uses it.
Slot slots[kAheadPairs];
std::thread workers[kPoolThreads];
std::mutex lock;
std::condition_variable work_ready;  // a query was queued, or the pool stops
std::condition_variable answered;    // a pair's queries are all answered
uint64_t generation = 0;
int64_t answered_ns = 0;       // the time the queries answered since the last look took
int64_t answered_queries = 0;  // and how many they were
bool stopping = false;
bool running = false;

Slot& slot_of(uint64_t seq) {
  return slots[seq % kAheadPairs];
}

// The queued pair with the lowest seq that has a query not yet begun.
Slot* next_work() {
  Slot* best = nullptr;
  for (Slot& s : slots) {
    if (s.state == SlotState::kQueued && s.started < 2 && (best == nullptr || s.seq < best->seq)) {
      best = &s;
    }
  }
  return best;
}

void work() {
  // Signals are the main thread's to handle.
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  std::unique_lock<std::mutex> held(lock);
  for (;;) {
    Slot* s = nullptr;
    work_ready.wait(held, [&] { return stopping || (s = next_work()) != nullptr; });
    if (stopping) return;
    const int side = s->started++;
    if (s->generation > generation) s->generation = generation;
    held.unlock();
    FileInfo info;
    const auto began = std::chrono::steady_clock::now();
    const Status status = query_file(s->path[side], info);
    const auto took = std::chrono::steady_clock::now() - began;
    held.lock();
    answered_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(took).count();
    ++answered_queries;
    s->info[side] = info;
    s->status[side] = status;
    if (--s->pending == 0) {
      s->state = SlotState::kDone;
      answered.notify_one();
    }
  }
}
}  // namespace

bool status_pool_start() {
  std::lock_guard<std::mutex> held(lock);
  if (running) return true;
  stopping = false;
  for (Slot& s : slots) s.state = SlotState::kFree;
  int started = 0;
  try {
    for (; started < kPoolThreads; ++started) workers[started] = std::thread(work);
  } catch (const std::system_error&) {
    // Fewer threads only mean fewer queries at once; none means in line.
  }
  running = started > 0;
  return running;
}

void status_pool_stop() {
  {
    std::lock_guard<std::mutex> held(lock);
    if (!running) return;
    stopping = true;
  }
  work_ready.notify_all();
  for (std::thread& t : workers) {
    if (t.joinable()) t.join();
  }
  running = false;
}

bool status_pool_running() {
  return running;
}

bool status_pool_submit(uint64_t seq, const char* path_a, const char* path_b) {
  std::lock_guard<std::mutex> held(lock);
  Slot& s = slot_of(seq);
  if (!running || s.state != SlotState::kFree) return false;
  if (strnlen(path_a, PATH_MAX) == PATH_MAX || strnlen(path_b, PATH_MAX) == PATH_MAX) return false;
  std::strcpy(s.path[0], path_a);
  std::strcpy(s.path[1], path_b);
  s.seq = seq;
  s.started = 0;
  s.pending = 2;
  s.generation = UINT64_MAX;
  s.state = SlotState::kQueued;
  work_ready.notify_one();
  work_ready.notify_one();
  return true;
}

bool status_pool_take(uint64_t seq, const char* path_a, const char* path_b, FileInfo info[2],
                      Status status[2]) {
  std::unique_lock<std::mutex> held(lock);
  Slot& s = slot_of(seq);
  if (s.state == SlotState::kFree || s.seq > seq) return false;
  // A place is freed only once no worker can still write into it: an earlier
  // pair's when none of its queries has begun or all are answered.
  answered.wait(held,
                [&] { return s.state == SlotState::kDone || (s.seq != seq && s.started == 0); });
  const bool usable = s.seq == seq && s.state == SlotState::kDone && s.generation == generation &&
                      std::strcmp(s.path[0], path_a) == 0 && std::strcmp(s.path[1], path_b) == 0;
  s.state = SlotState::kFree;
  if (!usable) return false;
  info[0] = s.info[0];
  info[1] = s.info[1];
  status[0] = s.status[0];
  status[1] = s.status[1];
  return true;
}

int64_t status_pool_mean_query_ns() {
  std::lock_guard<std::mutex> held(lock);
  const int64_t mean = answered_queries > 0 ? answered_ns / answered_queries : -1;
  answered_ns = answered_queries = 0;
  return mean;
}

void status_pool_invalidate() {
  std::lock_guard<std::mutex> held(lock);
  ++generation;
}
