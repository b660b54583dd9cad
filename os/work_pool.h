// A few threads that run one job over many indices at once, for system
// calls that each wait on the disk (the syncs of a batch of copies): issued
// together, they share the disk's waits instead of queuing behind each other.
#ifndef TWINFOLD_OS_WORK_POOL_H_
#define TWINFOLD_OS_WORK_POOL_H_

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class WorkPool {
 public:
  // workers threads beside the caller; they are started at the first job.
  explicit WorkPool(int workers) : workers_(workers) {}
  ~WorkPool();
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  // Calls job(i) for every i in [0, count), on the workers and the caller,
  // and returns when every call has returned. One caller at a time.
  void for_each(int count, const std::function<void(int)>& job);

 private:
  void start();  // the workers, once: as many as the system gives
  void work();
  // The next index of the job under way, or -1 when none is left.
  int take(std::unique_lock<std::mutex>& lock);

  const int workers_;
  std::mutex mutex_;
  std::condition_variable wake_;  // a job is there, or the pool stops
  std::condition_variable done_;  // the job's last call returned
  const std::function<void(int)>* job_ = nullptr;
  int count_ = 0;
  int next_ = 0;
  int finished_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

#endif  // TWINFOLD_OS_WORK_POOL_H_
