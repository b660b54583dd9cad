// Shared by the tests of the thread pools: the threads a pool starts take
// none of the signals whose handlers belong to the main thread.
#ifndef TWINFOLD_OS_THREAD_SIGNALS_TEST_UTIL_H_
#define TWINFOLD_OS_THREAD_SIGNALS_TEST_UTIL_H_

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include "tests/support/file_helpers.h"

namespace os_test {

// Every task of the process not in before blocks the program's signals,
// while the calling thread keeps SIGINT; *started gets how many tasks were
// new. A sanitizer's runtime may start one of its own, so the count is a floor.
inline void expect_new_threads_block_signals(const std::vector<std::string>& before, int* started) {
  *started = 0;
  for (const std::string& task : test_support::names_in("/proc/self/task")) {
    if (std::find(before.begin(), before.end(), task) != before.end()) continue;
    const std::string status = test_support::read_file("/proc/self/task/" + task + "/status");
    const size_t at = status.find("SigBlk:");
    ASSERT_NE(at, std::string::npos);
    const unsigned long long blocked = std::stoull(status.substr(at + 7), nullptr, 16);
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGWINCH, SIGTSTP, SIGCONT, SIGPIPE}) {
      EXPECT_NE(blocked & (1ull << (s - 1)), 0u) << "thread " << task << ", signal " << s;
    }
    ++*started;
  }
  sigset_t mine;
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &mine), 0);
  EXPECT_EQ(sigismember(&mine, SIGINT), 0);
}

}  // namespace os_test

#endif  // TWINFOLD_OS_THREAD_SIGNALS_TEST_UTIL_H_
