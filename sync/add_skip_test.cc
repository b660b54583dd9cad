/*
 * Checks the name tests of the skip rules against tables of names, each row holding the expected
 * answers. The first table puts every name through all three recognisers, so a form that one
 * accepts is also shown to be refused by the others. The second runs one fixed set of patterns
 * against a path and its last name together.
 */
#include "sync/add_skip.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(AddSkip, ProgramsOwnNameForms) {
  const struct {
    const char* name;
    bool temporary;
    bool conflict;
    bool trash;
  } cases[] = {
      {".notes.txt.twinfold-a1B2c3", true, false, false},
      {".x.twinfold-ABCDEF", true, false, false},
      {".x.twinfold-abc12", false, false, false},    // five characters
      {".x.twinfold-abc1234", false, false, false},  // seven
      {".x.twinfold-abc-12", false, false, false},   // not a letter or digit
      {"x.twinfold-abc123", false, false, false},    // no leading dot
      {"..twinfold-abc123", false, false, false},    // no NAME
      {"report.txt.conflict-20260101-101010", false, true, false},
      {"report.txt.conflict-20260101-101010-2", false, true, false},
      {"report.txt.conflict-20260101-101010-12", false, true, false},
      {"report.txt.conflict-20260101-101010-", false, false, false},
      {"report.txt.conflict-20260101-10101", false, false, false},
      {"report.txt.conflict-2026010-1010101", false, false, false},
      {"report.txt.conflict-20260101-101010.txt", false, false, false},
      {".conflict-20260101-101010", false, false, false},  // no NAME
      {"a.conflict-x.conflict-20260101-101010", false, true, false},
      {".Trash", false, false, true},
      {".Trash-1000", false, false, true},
      {".Trash-", false, false, false},
      {".Trash-x", false, false, false},
      {".Trashcan", false, false, false},
      {"Trash", false, false, false},
  };
  for (const auto& c : cases) {
    // Adds the name to a failure message, since the expectations in the loop are the same for
    // every row.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_temporary_copy_name(c.name), c.temporary);
    EXPECT_EQ(is_conflict_copy_name(c.name), c.conflict);
    EXPECT_EQ(is_trash_name(c.name), c.trash);
  }
}

TEST(AddSkip, ExcludedByPathOrByName) {
  // "*.tmp" and ".git" can match by the last name at any depth. "build/out*" holds a slash, so
  // only the path can match it: "build/output.log" does, while "src/build/out" does not, because
  // fnmatch must match the whole text from its start.
  const std::vector<std::string> patterns = {"*.tmp", ".git", "build/out*"};
  const struct {
    const char* rel;
    const char* name;
    bool excluded;
  } cases[] = {
      {"a.tmp", "a.tmp", true},
      {"sub/a.tmp", "a.tmp", true},
      {"a.tmp.txt", "a.tmp.txt", false},
      {".git", ".git", true},
      {"sub/.git", ".git", true},
      {"sub/.github", ".github", false},
      {"build/out", "out", true},
      {"build/output.log", "output.log", true},
      {"src/build/out", "out", false},  // the path pattern is from the top
      {"out", "out", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    EXPECT_EQ(is_excluded(patterns, c.rel, c.name), c.excluded);
  }
  // Without patterns nothing is excluded, not even a name that the table above expects to be.
  EXPECT_FALSE(is_excluded({}, "a.tmp", "a.tmp"));
}

}  // namespace
