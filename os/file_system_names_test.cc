// Renames, links, removals and new directories over RealFileSystem and
// FakeFileSystem: the same layout, the same call, the same outcome.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "os/file_system.h"
#include "os/file_system_subject.h"

namespace {

using Layout = std::vector<std::pair<std::string, std::string>>;
using Call = Status (*)(FileSystem&, const FsSubject&);

// The mode is a template argument and not a parameter, so that each instance is a plain function
// that fits Call and can stand in the table.
template <RenameMode mode>
Status rename_a_b(FileSystem& fs, const FsSubject& s) {
  return fs.rename((s / "a").c_str(), (s / "b").c_str(), mode);
}
template <RenameMode mode>
Status rename_a_into_missing(FileSystem& fs, const FsSubject& s) {
  // No layout makes a directory called none, so the lookup of the new name's parent fails whatever
  // the mode.
  return fs.rename((s / "a").c_str(), (s / "none/b").c_str(), mode);
}
Status rename_a_below_itself(FileSystem& fs, const FsSubject& s) {
  // Moving a directory to a place inside itself would cut it off from the tree, so rename refuses
  // with EINVAL.
  return fs.rename((s / "a").c_str(), (s / "a/sub").c_str(), RenameMode::kReplace);
}
Status link_a_b(FileSystem& fs, const FsSubject& s) {
  return fs.link((s / "a").c_str(), (s / "b").c_str());
}
Status remove_a(FileSystem& fs, const FsSubject& s) {
  return fs.remove((s / "a").c_str());
}
Status mkdir_a(FileSystem& fs, const FsSubject& s) {
  return fs.make_directory((s / "a").c_str(), 0755);
}
Status mkdir_a_x(FileSystem& fs, const FsSubject& s) {
  // The outcome depends on what a is: with nothing there the call gives ENOENT, and with a file
  // there ENOTDIR.
  return fs.make_directory((s / "a/x").c_str(), 0755);
}

// Short forms that keep the template arguments in the table readable.
constexpr auto kReplace = RenameMode::kReplace;
constexpr auto kNoReplace = RenameMode::kNoReplace;
constexpr auto kExchange = RenameMode::kExchange;

// One row: lay out before, make call, then compare the status with error and what, and the names
// with after.
struct NameChange {
  const char* name;
  // Made in the order given, so a directory has to stand before its entries.
  Layout before;
  Call call;
  // Looked at only when error is not 0; a success must leave the status's what empty.
  const char* what;  // the step a failure names
  int error;
  // Only the names listed here are checked, and "none" says that a name must be gone. A link is
  // described without its target, so "link:none" in before is "link" here.
  Layout after;
};

// Failing rows list the names again in after, to show that a refused call changed nothing. A
// dangling link still takes its name, so no-replace gives EEXIST although nothing is at its
// target. For replace over an existing name, the kinds decide: a directory may replace an empty
// directory, a full one gives ENOTEMPTY, a file over a directory EISDIR and a directory over a
// file ENOTDIR. Exchange has no such limit and swaps a file with a directory, entries included.
const NameChange kNameChanges[] = {
    {"replace",
     {{"a", "file:A"}, {"b", "file:B"}},
     rename_a_b<kReplace>,
     "rename",
     0,
     {{"a", "none"}, {"b", "file:A"}}},
    {"replace, nothing at b",
     {{"a", "file:A"}},
     rename_a_b<kReplace>,
     "rename",
     0,
     {{"a", "none"}, {"b", "file:A"}}},
    {"replace, nothing at a",
     {{"b", "file:B"}},
     rename_a_b<kReplace>,
     "rename",
     ENOENT,
     {{"a", "none"}, {"b", "file:B"}}},
    {"replace into a missing directory",
     {{"a", "file:A"}},
     rename_a_into_missing<kReplace>,
     "rename",
     ENOENT,
     {{"a", "file:A"}}},
    {"no-replace, b there",
     {{"a", "file:A"}, {"b", "file:B"}},
     rename_a_b<kNoReplace>,
     "rename",
     EEXIST,
     {{"a", "file:A"}, {"b", "file:B"}}},
    {"no-replace, a dangling link at b",
     {{"a", "file:A"}, {"b", "link:none"}},
     rename_a_b<kNoReplace>,
     "rename",
     EEXIST,
     {{"a", "file:A"}, {"b", "link"}}},
    {"no-replace, nothing at b",
     {{"a", "file:A"}},
     rename_a_b<kNoReplace>,
     "rename",
     0,
     {{"a", "none"}, {"b", "file:A"}}},
    {"no-replace into a missing directory",
     {{"a", "file:A"}},
     rename_a_into_missing<kNoReplace>,
     "rename",
     ENOENT,
     {{"a", "file:A"}}},
    {"exchange",
     {{"a", "file:A"}, {"b", "file:B"}},
     rename_a_b<kExchange>,
     "rename",
     0,
     {{"a", "file:B"}, {"b", "file:A"}}},
    {"exchange a file and a directory",
     {{"a", "file:A"}, {"b", "dir"}, {"b/x", "file:X"}},
     rename_a_b<kExchange>,
     "rename",
     0,
     {{"a", "dir"}, {"a/x", "file:X"}, {"b", "file:A"}}},
    {"exchange, nothing at b",
     {{"a", "file:A"}},
     rename_a_b<kExchange>,
     "rename",
     ENOENT,
     {{"a", "file:A"}, {"b", "none"}}},
    {"exchange, nothing at a",
     {{"b", "file:B"}},
     rename_a_b<kExchange>,
     "rename",
     ENOENT,
     {{"a", "none"}, {"b", "file:B"}}},
    {"exchange into a missing directory",
     {{"a", "file:A"}},
     rename_a_into_missing<kExchange>,
     "rename",
     ENOENT,
     {{"a", "file:A"}}},
    {"a link is renamed, not its target",
     {{"t", "file:T"}, {"a", "link:t"}},
     rename_a_b<kReplace>,
     "rename",
     0,
     {{"a", "none"}, {"b", "link"}, {"t", "file:T"}}},
    {"a directory moves with its entries",
     {{"a", "dir"}, {"a/x", "file:X"}},
     rename_a_b<kReplace>,
     "rename",
     0,
     {{"a", "none"}, {"b", "dir"}, {"b/x", "file:X"}}},
    {"a directory over an empty one",
     {{"a", "dir"}, {"a/x", "file:X"}, {"b", "dir"}},
     rename_a_b<kReplace>,
     "rename",
     0,
     {{"a", "none"}, {"b/x", "file:X"}}},
    {"a directory over a full one",
     {{"a", "dir"}, {"b", "dir"}, {"b/y", "file:Y"}},
     rename_a_b<kReplace>,
     "rename",
     ENOTEMPTY,
     {{"a", "dir"}, {"b/y", "file:Y"}}},
    {"a file over a directory",
     {{"a", "file:A"}, {"b", "dir"}},
     rename_a_b<kReplace>,
     "rename",
     EISDIR,
     {{"a", "file:A"}, {"b", "dir"}}},
    {"a directory over a file",
     {{"a", "dir"}, {"b", "file:B"}},
     rename_a_b<kReplace>,
     "rename",
     ENOTDIR,
     {{"a", "dir"}, {"b", "file:B"}}},
    {"a directory below itself",
     {{"a", "dir"}},
     rename_a_below_itself,
     "rename",
     EINVAL,
     {{"a", "dir"}, {"a/sub", "none"}}},
    {"link", {{"a", "file:A"}}, link_a_b, "link", 0, {{"a", "file:A"}, {"b", "file:A"}}},
    {"link onto a name",
     {{"a", "file:A"}, {"b", "file:B"}},
     link_a_b,
     "link",
     EEXIST,
     {{"a", "file:A"}, {"b", "file:B"}}},
    {"link a directory", {{"a", "dir"}}, link_a_b, "link", EPERM, {{"b", "none"}}},
    {"link nothing", {}, link_a_b, "link", ENOENT, {{"b", "none"}}},
    {"remove", {{"a", "file:A"}}, remove_a, "remove", 0, {{"a", "none"}}},
    {"remove a link, not its target",
     {{"t", "file:T"}, {"a", "link:t"}},
     remove_a,
     "remove",
     0,
     {{"a", "none"}, {"t", "file:T"}}},
    {"remove a directory", {{"a", "dir"}}, remove_a, "remove", EISDIR, {{"a", "dir"}}},
    {"remove nothing", {}, remove_a, "remove", ENOENT, {{"a", "none"}}},
    {"make a directory", {}, mkdir_a, "directory", 0, {{"a", "dir"}}},
    {"make a directory on a name",
     {{"a", "file:A"}},
     mkdir_a,
     "directory",
     EEXIST,
     {{"a", "file:A"}}},
    {"make a directory in a missing one", {}, mkdir_a_x, "directory", ENOENT, {{"a", "none"}}},
    {"make a directory in a file",
     {{"a", "file:A"}},
     mkdir_a_x,
     "directory",
     ENOTDIR,
     {{"a", "file:A"}}},
};

// Holds no subject of its own, because the table test needs a new one for each row.
class NameChangeTest : public ::testing::TestWithParam<FsSubjectKind> {};

TEST_P(NameChangeTest, EndsAsLinuxEndsIt) {
  for (const NameChange& c : kNameChanges) {
    SCOPED_TRACE(c.name);
    // A fresh directory for each row, so that no names are left over from the row before.
    const auto subject = GetParam().make();
    ASSERT_FALSE(subject->root().empty()) << "cannot make a temporary directory";
    ASSERT_TRUE(subject->lay_out(c.before));
    // The status is kept and checked without a fatal assertion, so the names are compared even
    // when the error is not the expected one.
    const Status s = c.call(subject->fs(), *subject);
    EXPECT_EQ(s.error, c.error);
    EXPECT_STREQ(s.what, c.error == 0 ? "" : c.what);
    for (const auto& [name, description] : c.after) {
      // Several names are compared in a row, so the failing one is added to the message.
      EXPECT_EQ(subject->describe(name), description) << name;
    }
  }
}

// Two names of one file: rename(2) leaves both, and a link outlives the
// name it was made from.
TEST_P(NameChangeTest, HardLinksShareOneFile) {
  const auto subject = GetParam().make();
  ASSERT_FALSE(subject->root().empty()) << "cannot make a temporary directory";
  FileSystem& fs = subject->fs();
  ASSERT_TRUE(subject->make("a", "file:A"));
  ASSERT_TRUE(link_a_b(fs, *subject).ok());
  FileInfo a;
  FileInfo b;
  ASSERT_TRUE(fs.stat((*subject / "a").c_str(), a).ok());
  ASSERT_TRUE(fs.stat((*subject / "b").c_str(), b).ok());
  // The same inode number under both names shows one file with two names, not a copy; the link
  // count of 2 agrees.
  EXPECT_EQ(a.ino, b.ino);
  EXPECT_EQ(a.nlink, 2u);
  // When both names already lead to the same file, rename reports success and does nothing. So a
  // is still there, and the removal below has something to remove.
  EXPECT_TRUE(rename_a_b<kReplace>(fs, *subject).ok());
  EXPECT_EQ(subject->describe("a"), "file:A");
  EXPECT_EQ(subject->describe("b"), "file:A");
  // Takes away one of two names: the count falls from 2 to 1, and the content stays reachable
  // through b.
  EXPECT_TRUE(remove_a(fs, *subject).ok());
  EXPECT_EQ(subject->describe("b"), "file:A");
  // b still holds the status from before the removal, so it is queried again.
  ASSERT_TRUE(fs.stat((*subject / "b").c_str(), b).ok());
  EXPECT_EQ(b.nlink, 1u);
}

INSTANTIATE_TEST_SUITE_P(Both, NameChangeTest, ::testing::ValuesIn(kFsSubjectKinds),
                         fs_subject_name);

}  // namespace
