// The fixture of every end-to-end test: skips when tmux is missing, gives
// the test a directory of its own and starts programs in tmux panes.
#ifndef TWINFOLD_TESTS_TMUX_TEST_H_
#define TWINFOLD_TESTS_TMUX_TEST_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tmux_session.h"

namespace e2e {

class TmuxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!TmuxSession::available(&why)) GTEST_SKIP() << why;
    ASSERT_FALSE(dir.path().empty()) << "cannot make a temporary directory";
  }

  // A session running launch in the test's directory; the test fails when it
  // does not start.
  std::unique_ptr<TmuxSession> start(const Launch& launch) {
    auto s = std::make_unique<TmuxSession>(dir.path(), launch);
    EXPECT_TRUE(s->started()) << s->error();
    return s;
  }

  TempDir dir;
};

}  // namespace e2e

#endif  // TWINFOLD_TESTS_TMUX_TEST_H_
