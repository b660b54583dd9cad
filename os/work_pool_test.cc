#include "os/work_pool.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "os/real_file_system.h"
#include "os/thread_signals_test_util.h"
#include "tests/support/file_helpers.h"
#include "tests/support/temp_dir.h"

namespace {

// Every index of every job is called once, whatever the job's size, and
// the pool is used again and again.
TEST(WorkPoolTest, CallsEachIndexOnce) {
  WorkPool pool(7);
  for (const int count : {0, 1, 2, 16, 64, 300, 3}) {
    SCOPED_TRACE(count);
    std::vector<std::atomic<int>> calls(static_cast<size_t>(count));
    pool.for_each(count, [&](int i) { calls[static_cast<size_t>(i)].fetch_add(1); });
    for (int i = 0; i < count; ++i) EXPECT_EQ(calls[static_cast<size_t>(i)].load(), 1) << i;
  }
}

// The calls run at once: a job that waits until four are inside returns
// (one after another, the first would wait for ever: it gives up after 10 s).
TEST(WorkPoolTest, RunsCallsAtOnce) {
  WorkPool pool(3);
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  pool.for_each(4, [&](int) {
    const int now = inside.fetch_add(1) + 1;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (inside.load() < 4 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
  });
  EXPECT_EQ(most.load(), 4);
}

// Signals stay the main thread's: each worker starts with them blocked.
TEST(WorkPoolTest, WorkersBlockTheProgramsSignals) {
  const std::vector<std::string> before = test_support::names_in("/proc/self/task");
  WorkPool pool(3);
  pool.for_each(4, [](int) {});
  int workers = 0;
  ASSERT_NO_FATAL_FAILURE(os_test::expect_new_threads_block_signals(before, &workers));
  EXPECT_GE(workers, 3);
}

// Each sync of a batch has its own status: a pipe cannot be synced, a
// closed descriptor is none, and the files beside them are synced.
TEST(SyncEachTest, EachFileHasItsOwnStatus) {
  test_support::TempDir dir;
  RealFileSystem fs;
  std::vector<int> fds;
  for (int i = 0; i < 20; ++i) {
    std::string path = dir / "f";
    path += std::to_string(i);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "data", 4), 4);
    fds.push_back(fd);
  }
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  fds[3] = pipe_fds[0];
  const int closed = ::dup(fds[0]);
  ASSERT_GE(closed, 0);
  ::close(closed);
  const int replaced = fds[17];
  fds[17] = closed;
  std::vector<Status> out(fds.size());
  fs.sync_each(fds, out);
  for (size_t i = 0; i < fds.size(); ++i) {
    SCOPED_TRACE(i);
    if (i == 3) {
      EXPECT_EQ(out[i].error, EINVAL);
    } else if (i == 17) {
      EXPECT_EQ(out[i].error, EBADF);
    } else {
      EXPECT_TRUE(out[i].ok()) << out[i].error;
    }
  }
  for (size_t i = 0; i < fds.size(); ++i) {
    if (i != 17) ::close(fds[i]);
  }
  ::close(replaced);
  ::close(pipe_fds[1]);
}

}  // namespace
