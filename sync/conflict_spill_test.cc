#include "sync/conflict_spill.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Every conflict comes back in order with its place and its line byte for
// byte, a NUL and a line of the buffer's whole length among them.
TEST(ConflictSpill, GivesBackEachConflictInOrder) {
  const std::vector<std::string> lines = {"a b 2024-01-01 10:00:00 3\n", std::string("x\0y z\n", 6),
                                          std::string(kRecordSize - 1, 'p'), ""};
  ConflictSpill spill;
  auto line = std::make_unique<RecordBuffer>();
  int64_t at = 0;
  for (const std::string& text : lines) {
    text.copy(line->text, text.size());
    line->len = text.size();
    ASSERT_TRUE(spill.add(at, static_cast<int64_t>(text.size()) + 1, *line));
    at += 1000;
  }
  EXPECT_EQ(spill.count(), 4);
  for (int round = 0; round < 2; ++round) {
    spill.rewind();
    auto c = std::make_unique<SpilledConflict>();
    for (size_t i = 0; i < lines.size(); ++i) {
      ASSERT_TRUE(spill.next(*c)) << i;
      EXPECT_EQ(c->offset, static_cast<int64_t>(i) * 1000);
      EXPECT_EQ(c->len, static_cast<int64_t>(lines[i].size()) + 1);
      EXPECT_EQ(std::string(c->line.text, c->line.len), lines[i]);
    }
    EXPECT_FALSE(spill.next(*c));
  }
}

// A line as long as the buffer itself cannot be a pair's: refused.
TEST(ConflictSpill, RefusesALineThatFillsTheBuffer) {
  ConflictSpill spill;
  auto line = std::make_unique<RecordBuffer>();
  line->len = sizeof line->text;
  EXPECT_FALSE(spill.add(0, 1, *line));
  EXPECT_EQ(spill.count(), 0);
}

}  // namespace
