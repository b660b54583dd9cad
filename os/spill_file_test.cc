#include "os/spill_file.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/file_helpers.h"
#include "tests/support/temp_dir.h"

namespace {

// Records across the buffer's edges come back byte for byte, in order, and
// the file leaves no name in its directory.
TEST(SpillFileTest, GivesBackWhatWasAppendedAndHasNoName) {
  test_support::TempDir dir;
  SpillFile spill;
  ASSERT_TRUE(spill.open(dir.path().c_str()).ok());
  std::string all;
  for (int i = 0; i < 3000; ++i) {
    const std::string record = std::to_string(i) + std::string(static_cast<size_t>(i % 97), 'x');
    ASSERT_TRUE(spill.append(record).ok());
    all += record;
  }
  ASSERT_GT(all.size(), 2 * SpillFile::kBlock);
  EXPECT_TRUE(test_support::names_in(dir.path()).empty());
  ASSERT_TRUE(spill.rewind().ok());
  std::string back(all.size(), '\0');
  ASSERT_TRUE(spill.read({back.data(), back.size()}));
  EXPECT_EQ(back, all);
  char more;
  EXPECT_FALSE(spill.read({&more, 1}));
  EXPECT_TRUE(spill.failure().ok());
  // Opened again it is a new, empty file.
  ASSERT_TRUE(spill.open(dir.path().c_str()).ok());
  ASSERT_TRUE(spill.rewind().ok());
  EXPECT_EQ(spill.read_some({&more, 1}), 0u);
}

TEST(SpillFileTest, DirectoryThatCannotTakeItFails) {
  SpillFile spill;
  EXPECT_EQ(spill.open("/nonexistent/dir").error, ENOENT);
  EXPECT_FALSE(spill.append("x").ok());
}

}  // namespace
