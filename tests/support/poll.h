// Waiting for something another process does, by looking again and again.
#ifndef TWINFOLD_TESTS_SUPPORT_POLL_H_
#define TWINFOLD_TESTS_SUPPORT_POLL_H_

#include <chrono>
#include <thread>

namespace test_support {

// Calls done every interval until it is true or timeout has passed; whether
// it became true. It is called at least once.
template <typename Done>
bool poll_until(Done done, std::chrono::milliseconds timeout,
                std::chrono::milliseconds interval = std::chrono::milliseconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(interval);
  }
}

}  // namespace test_support

#endif  // TWINFOLD_TESTS_SUPPORT_POLL_H_
