// Threads that all run one routine, with small stacks carved from one
// mapping kept for the gang's life, so that starting or ending a thread
// maps, protects or unmaps nothing. The owner makes a few, which make the
// rest before they run the routine: the owner waits for a hundred threads
// about as long as for eight. Every thread starts with every signal blocked
// (the main thread's to handle), as a thread inherits the mask of its maker.
#ifndef TWINFOLD_OS_THREAD_GANG_H_
#define TWINFOLD_OS_THREAD_GANG_H_

#include <pthread.h>

#include <condition_variable>
#include <memory>
#include <mutex>

class ThreadGang {
 public:
  // At most most threads, each running run(arg) until it returns.
  ThreadGang(int most, void (*run)(void*), void* arg);
  ~ThreadGang();  // the threads must have been joined
  ThreadGang(const ThreadGang&) = delete;
  ThreadGang& operator=(const ThreadGang&) = delete;

  // Starts threads until threads (at most most) have been started since the
  // last join, as far as the system lets, and waits until each is made or
  // refused; how many run.
  int start(int threads);
  // Waits for every thread started to return from the routine.
  void join();
  int running() const { return running_; }

 private:
  struct Maker;
  static void* make_then_run(void* maker);
  static void* only_run(void* gang);
  bool make(int i, void* (*body)(void*), void* arg);

  const int most_;
  void (*const run_)(void*);
  void* const arg_;
  char* stacks_ = nullptr;           // the stacks, once mapped; null: the library's own
  std::unique_ptr<bool[]> guarded_;  // whether stack i has its guard page
  std::unique_ptr<bool[]> made_;     // whether thread i runs
  std::unique_ptr<pthread_t[]> ids_;
  int started_ = 0;  // the places i used since the last join, made or not
  int running_ = 0;
  std::mutex lock_;
  std::condition_variable made_all_;  // the makers have made theirs
  int making_ = 0;                    // makers still making threads
};

#endif  // TWINFOLD_OS_THREAD_GANG_H_
