// Keys that the user typed without seeing the screen they would answer:
// keys typed during a run do not answer the closing prompt.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "terminal_e2e.h"

namespace e2e {
namespace {

// A key typed while the pairs are visited (or Enter repeating) is dropped
// before the closing prompt waits, so the end screen stays until a key is
// pressed while it shows.
TEST_F(TerminalTest, KeysTypedDuringARunDoNotAnswerTheClosingPrompt) {
  auto s = start_long_run();
  s->send_literal("x");
  s->send_keys("Enter");
  Screen seen;
  EXPECT_TRUE(
      s->wait_for([](const Screen& sc) { return bool(is_end_of_long_run(sc)); }, &seen, kLongRun))
      << is_end_of_long_run(seen).message();
  EXPECT_FALSE(s->exit_status(std::chrono::milliseconds(500)).has_value())
      << "a key typed during the run answered the closing prompt";
  EXPECT_TRUE(is_end_of_long_run(s->screen()));
  finish_long_run(*s);
}

}  // namespace
}  // namespace e2e
