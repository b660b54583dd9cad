/*
 * Runs one routine on up to most_ threads, each on its own slice of a shared mapping where that
 * can be had. start() creates at most kMakers threads itself and gives each a range of further
 * places to fill; a maker reports its count under lock_, then runs the routine too. start()
 * returns after those reports, and join() frees the places for the next start(). Both belong to
 * one owner, as started_ changes outside the lock.
 */
#include "os/thread_gang.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>

namespace {
// A status query needs little stack; a sanitizer's runtime wants more room.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr size_t kStack = 1 << 20;
#else
constexpr size_t kStack = 256 << 10;
#endif
// The threads the owner makes itself; they make the rest.
constexpr int kMakers = 8;

size_t page_size() {
  const long size = sysconf(_SC_PAGESIZE);
  return size > 0 ? static_cast<size_t>(size) : 4096;
}

// A stack and the guard page below it.
size_t stack_room() {
  return std::max<size_t>(kStack, PTHREAD_STACK_MIN) + page_size();
}
}  // namespace

// One maker's share: the places from..to-1.
struct ThreadGang::Maker {
  ThreadGang* gang;
  int from;
  int to;
};

ThreadGang::ThreadGang(int most, void (*run)(void*), void* arg)
    : most_(most),
      run_(run),
      arg_(arg),
      guarded_(std::make_unique<bool[]>(most)),
      made_(std::make_unique<bool[]>(most)),
      ids_(std::make_unique<pthread_t[]>(most)) {}

ThreadGang::~ThreadGang() {
  if (stacks_ != nullptr) munmap(stacks_, stack_room() * most_);
}

// Makes the thread of place i on its own stack (its guard page set once);
// whether it runs.
bool ThreadGang::make(int i, void* (*body)(void*), void* arg) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  char* const own = stacks_ == nullptr ? nullptr : stacks_ + i * stack_room();
  // Stacks grow down, so the guard is the lowest page of the slice: an overrun faults there
  // instead of writing into the stack of place i-1. If protecting it fails, the library provides
  // the stack.
  if (own != nullptr && !guarded_[i]) guarded_[i] = mprotect(own, page_size(), PROT_NONE) == 0;
  if (own != nullptr && guarded_[i]) {
    pthread_attr_setstack(&attr, own + page_size(), stack_room() - page_size());
  } else {
    pthread_attr_setstacksize(&attr, std::max<size_t>(kStack, PTHREAD_STACK_MIN));
  }
  made_[i] = pthread_create(&ids_[i], &attr, body, arg) == 0;
  pthread_attr_destroy(&attr);
  return made_[i];
}

void* ThreadGang::make_then_run(void* maker) {
  // Copied, because the shares live on the stack of start(), which may return once this maker has
  // reported.
  const Maker m = *static_cast<Maker*>(maker);
  int made = 0;
  for (int i = m.from; i < m.to; ++i) made += m.gang->make(i, only_run, m.gang) ? 1 : 0;
  {
    // This share's made_ and ids_ are written before the lock is taken, so the owner sees them
    // when its wait ends.
    std::lock_guard<std::mutex> held(m.gang->lock_);
    m.gang->running_ += made;
    if (--m.gang->making_ == 0) m.gang->made_all_.notify_all();
  }
  m.gang->run_(m.gang->arg_);
  return nullptr;
}

void* ThreadGang::only_run(void* gang) {
  auto* g = static_cast<ThreadGang*>(gang);
  g->run_(g->arg_);
  return nullptr;
}

int ThreadGang::start(int threads) {
  threads = std::min(threads, most_);
  if (threads <= started_) return running_;
  if (stacks_ == nullptr) {
    void* at = mmap(nullptr, stack_room() * most_, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (at != MAP_FAILED) stacks_ = static_cast<char*>(at);
  }
  const int first = started_;
  const int count = threads - first;
  const int makers = std::min(count, kMakers);
  Maker shares[kMakers];
  // With 10 started, start(40) has count 30: the owner fills places 10 to 17, and 22 remain for 8
  // makers, so six get 3 and two get 2.
  for (int k = 0, next = first + makers; k < makers; ++k) {
    const int share = (count - makers) / makers + (k < (count - makers) % makers ? 1 : 0);
    shares[k] = {this, next, next + share};
    next += share;
  }
  started_ = threads;
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  // Held through the loop, so no maker can lower making_ before all are counted; the wait below
  // lets them in.
  std::unique_lock<std::mutex> held(lock_);
  for (int k = 0; k < makers; ++k) {
    if (make(first + k, make_then_run, &shares[k])) {
      ++running_;
      ++making_;
    } else {
      // Nobody fills the places of a refused maker, and join() must skip them.
      for (int i = shares[k].from; i < shares[k].to; ++i) made_[i] = false;
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  made_all_.wait(held, [&] { return making_ == 0; });
  return running_;
}

void ThreadGang::join() {
  for (int i = 0; i < started_; ++i) {
    if (made_[i]) pthread_join(ids_[i], nullptr);
    made_[i] = false;
  }
  started_ = running_ = 0;
}
