#include "os/thread_gang.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>

namespace {

// What the threads of a test saw: each notes its stack and its signal mask,
// then waits until the test lets them end.
struct Seen {
  std::mutex lock;
  std::condition_variable changed;
  std::set<uintptr_t> stacks;
  int unblocked = 0;  // threads that had SIGINT or SIGTERM unblocked
  bool may_end = false;
};

void note_then_wait(void* arg) {
  auto& seen = *static_cast<Seen*>(arg);
  int here = 0;
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  std::unique_lock<std::mutex> held(seen.lock);
  seen.stacks.insert(reinterpret_cast<uintptr_t>(&here));
  if (!sigismember(&mask, SIGINT) || !sigismember(&mask, SIGTERM)) ++seen.unblocked;
  seen.changed.notify_all();
  seen.changed.wait(held, [&] { return seen.may_end; });
}

// Threads started in two steps all run at once, each on a stack of its own,
// with every signal blocked; after a join the gang starts again.
TEST(ThreadGangTest, ThreadsStartedInStepsEachRunOnTheirOwnStack) {
  Seen seen;
  ThreadGang gang(64, note_then_wait, &seen);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    {
      std::lock_guard<std::mutex> held(seen.lock);
      seen.stacks.clear();
      seen.may_end = false;
    }
    EXPECT_EQ(gang.start(10), 10);
    EXPECT_EQ(gang.start(40), 40);
    EXPECT_EQ(gang.start(100), 64);  // no more than its most
    {
      std::unique_lock<std::mutex> held(seen.lock);
      // Two threads on one stack would note one place: the count never comes.
      seen.changed.wait_for(held, std::chrono::seconds(10),
                            [&] { return seen.stacks.size() == 64; });
      EXPECT_EQ(seen.stacks.size(), 64u);
      EXPECT_EQ(seen.unblocked, 0);
      seen.may_end = true;
      seen.changed.notify_all();
    }
    gang.join();
    EXPECT_EQ(gang.running(), 0);
  }
}

}  // namespace
