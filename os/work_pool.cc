#include "os/work_pool.h"

#include <pthread.h>

#include <csignal>
#include <system_error>

WorkPool::~WorkPool() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

int WorkPool::take(std::unique_lock<std::mutex>&) {
  if (job_ == nullptr || next_ >= count_) return -1;
  return next_++;
}

void WorkPool::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || (job_ != nullptr && next_ < count_); });
    if (stopping_) return;
    const int i = take(lock);
    const std::function<void(int)>& job = *job_;
    lock.unlock();
    job(i);
    lock.lock();
    if (++finished_ == count_) done_.notify_one();
  }
}

void WorkPool::start() {
  // Signals are the main thread's to handle (a stop, a resize wakes its key
  // wait): every thread starts with all of them blocked, as it inherits the
  // mask of the thread that makes it.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  // Threads that cannot be made leave the work to those that were, or to the caller.
  try {
    while (static_cast<int>(threads_.size()) < workers_) threads_.emplace_back([this] { work(); });
  } catch (const std::system_error&) {
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void WorkPool::for_each(int count, const std::function<void(int)>& job) {
  if (count <= 1 || workers_ <= 0) {
    for (int i = 0; i < count; ++i) job(i);
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  if (threads_.empty()) start();
  job_ = &job;
  count_ = count;
  next_ = 0;
  finished_ = 0;
  wake_.notify_all();
  // The caller works too, then waits for the calls still running elsewhere.
  for (int i = take(lock); i >= 0; i = take(lock)) {
    lock.unlock();
    job(i);
    lock.lock();
    ++finished_;
  }
  done_.wait(lock, [this] { return finished_ == count_; });
  job_ = nullptr;
}
