#include "os/work_pool.h"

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

void WorkPool::for_each(int count, const std::function<void(int)>& job) {
  if (count <= 1 || workers_ <= 0) {
    for (int i = 0; i < count; ++i) job(i);
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  // Threads that cannot be made leave the work to those that were, or to the caller.
  try {
    while (static_cast<int>(threads_.size()) < workers_ && !failed_to_start_) {
      threads_.emplace_back([this] { work(); });
    }
  } catch (const std::system_error&) {
    failed_to_start_ = true;
  }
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
