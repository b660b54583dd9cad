// The conflict copy's name, and the way it is made on the fake file system
// met by every fault and change between two calls: the pair is settled with
// the loser kept, or reported with nothing copied over the loser.
#include "sync/conflict_copy.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sync/conflict_test_util.h"

namespace {

using conflict_test::conflict_name;
using conflict_test::ConflictTest;
using conflict_test::kA;
using conflict_test::kB;
using conflict_test::kRecorded;
using sync_test::before_next;
using sync_test::fail_next;
using Fs = FakeFileSystem;

// Month, day, hour, minute and second are single digits that all differ, so a lost leading zero or
// two swapped fields would change the name.
constexpr time_t kMarch = 1015218368;  // 2002-03-04 05:06:08 UTC

// Each case sets the zone, as the stamp is local time: XST-5:30 lies 5 h 30 min ahead of UTC (the
// sign in a TZ string counts westward), so 05:06:08 becomes 10:36:08. The directory part does not
// count towards NAME_MAX.
TEST(ConflictCopyName, IsTheWholeNameThenTheLosersLocalTimeThenANumber) {
  // With its stamp this name comes to exactly NAME_MAX bytes: where that is 255, 230 + 25. The -1
  // adds two bytes and the x one, so both of those cases must fail.
  const std::string fits(NAME_MAX - 25, 'n');  // ".conflict-YYYYMMDD-HHMMSS" is 25 bytes
  const struct {
    const char* zone;
    std::string path;
    int n;
    std::string want;  // empty: no name fits
  } cases[] = {
      {"UTC0", "a.txt", 0, "a.txt.conflict-20020304-050608"},
      {"UTC0", "/d/e/a.tar.gz", 1, "/d/e/a.tar.gz.conflict-20020304-050608-1"},
      {"UTC0", "a.txt", 2, "a.txt.conflict-20020304-050608-2"},
      {"XST-5:30", "a.txt", 0, "a.txt.conflict-20020304-103608"},
      {"UTC0", "/d/" + fits, 0, "/d/" + fits + ".conflict-20020304-050608"},
      {"UTC0", "/d/" + fits, 1, ""},
      {"UTC0", "/d/" + fits + "x", 0, ""},
  };
  test_support::ScopedZone zone;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    zone.use(c.zone);
    char out[PATH_MAX];
    const bool made = conflict_copy_name(c.path.c_str(), kMarch, c.n, out);
    EXPECT_EQ(made, !c.want.empty());
    if (made) {
      EXPECT_EQ(std::string(out), c.want);
    }
  }
}

TEST(ConflictCopyName, IsToldFromOtherNames) {
  // The refused names break the form in different places: nothing before the mark, a time or date
  // one digit short, a dash with no number or a letter after it, text after the stamp, or no stamp
  // at all.
  const struct {
    const char* name;
    bool is_copy;
  } cases[] = {
      {"a.txt.conflict-20020304-050608", true},
      {"a.txt.conflict-20020304-050608-1", true},
      {"a.txt.conflict-20020304-050608-12", true},
      {".conflict-20020304-050608", false},  // no name before it
      {"a.txt.conflict-20020304-05060", false},
      {"a.txt.conflict-2002030-050608", false},
      {"a.txt.conflict-20020304-050608-", false},
      {"a.txt.conflict-20020304-050608-x", false},
      {"a.txt.conflict-20020304-050608.txt", false},
      {"a.conflict-notes.txt", false},
      {"a.txt", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_conflict_copy_name(c.name), c.is_copy) << c.name;
  }
  // Every name the keeper makes is told as one.
  test_support::ScopedZone zone("UTC0");
  char out[PATH_MAX];
  for (int n : {0, 1, 999}) {
    ASSERT_TRUE(conflict_copy_name("d/notes.txt", kMarch, n, out));
    // The first two bytes, d/, are dropped, since the check takes a file name and not a path.
    EXPECT_TRUE(is_conflict_copy_name(std::string_view(out).substr(2))) << out;
  }
}

// A wins (--prefer=a): B, edited at kRecorded + 100, is the loser.
constexpr int64_t kLoserTime = kRecorded + 100;
const std::string kName = conflict_name(kB, kLoserTime);

// One way the making of a conflict copy can go: setup adds the fault or change, the rest is what
// must stand afterwards. The test takes the last entry of copies for the keeper's own, so names
// taken beforehand come first.
struct KeepCase {
  const char* name;
  std::function<void(Fs&)> setup;  // after inspection
  const char* reason;              // "" when settled
  const char* b_after;
  // Every name with the conflict mark, and its content (none: not a file).
  std::vector<std::pair<std::string, std::optional<std::string>>> copies;
  int same_inode;  // 1: the conflict copy is B's old inode, 0: a copy of it, -1: not asked
};

// Those that end with the pair settled and the loser kept.
std::vector<KeepCase> settled_cases() {
  const std::string n1 = conflict_name(kB, kLoserTime, 1);
  const std::string n2 = conflict_name(kB, kLoserTime, 2);
  auto no_links = [](Fs& fs) { fail_next(fs, FsCall::kLink, EPERM); };
  return {
      {"a hard link", nullptr, "", "A's edit", {{kName, "B's edit"}}, 1},
      {"the name taken: -1",
       [](Fs& fs) { fs.add_file(kName, "older copy", kRecorded); },
       "",
       "A's edit",
       {{kName, "older copy"}, {n1, "B's edit"}},
       1},
      {"the name a dangling link, -1 a directory: -2",
       [n1](Fs& fs) {
         // A dangling link has no content but still takes the name, and so does a directory: with
         // the plain name and -1 gone, B is kept under -2.
         fs.add_symlink(kName, "nothing");
         fs.add_directory(n1);
       },
       "",
       "A's edit",
       {{kName, std::nullopt}, {n1, std::nullopt}, {n2, "B's edit"}},
       1},
      {"no hard links: a copy through a temporary file",
       no_links,
       "",
       "A's edit",
       {{kName, "B's edit"}},
       0},
      {"no hard links, the name made just before the rename onto it: -1",
       [no_links](Fs& fs) {
         no_links(fs);
         // With the link refused, the first rename is the temporary file's onto the plain name.
         // The user's file appears just before it and must survive, so B's content goes under -1,
         // still as a copy.
         before_next(fs, FsCall::kRename,
                     [](Fs& f) { f.add_file(kName, "the user's", kRecorded); });
       },
       "",
       "A's edit",
       {{kName, "the user's"}, {n1, "B's edit"}},
       0},
  };
}

// Those where the conflict copy cannot be made.
std::vector<KeepCase> refused_cases() {
  auto no_links = [](Fs& fs) { fail_next(fs, FsCall::kLink, EPERM); };
  // EIO from the link is final, where the EPERM of no_links leads on to a copy through a temporary
  // file. When the link is made but its directory cannot be synced, the empty list of copies asks
  // for the new name to be gone again.
  return {
      {"the link fails",
       [](Fs& fs) { fail_next(fs, FsCall::kLink, EIO); },
       "cannot keep a conflict copy of B: Input/output error",
       "B's edit",
       {},
       -1},
      {"the new name cannot be synced",
       [](Fs& fs) { fail_next(fs, FsCall::kSyncDirectoryOf, EIO); },
       "cannot keep a conflict copy of B: Input/output error",
       "B's edit",
       {},
       -1},
      {"no hard links and no temporary file",
       [no_links](Fs& fs) {
         no_links(fs);
         fail_next(fs, FsCall::kMakeTemp, EDQUOT);
       },
       "cannot keep a conflict copy of B: Disk quota exceeded",
       "B's edit",
       {},
       -1},
      {"no hard links and the copy's sync fails",
       [no_links](Fs& fs) {
         no_links(fs);
         // The first sync after the refused link is that of the temporary copy; when it fails,
         // neither that file nor a conflict name may be left.
         fail_next(fs, FsCall::kSync, EIO);
       },
       "cannot keep a conflict copy of B: Input/output error",
       "B's edit",
       {},
       -1},
  };
}

// Those where the loser changed meanwhile, or the copy over it failed.
std::vector<KeepCase> changed_cases() {
  auto no_links = [](Fs& fs) { fail_next(fs, FsCall::kLink, EPERM); };
  return {
      {"B edited just before the link: kept, not copied over",
       [](Fs& fs) { before_next(fs, FsCall::kLink, [](Fs& f) { f.write_file(kB, "late"); }); },
       "B changed during the run",
       "late",
       {{kName, "late"}},
       1},
      {"B edited after the link, before the rename over it",
       [](Fs& fs) {
         // The count is relative to the calls so far, since one file system serves all the cases.
         // B is written in place, so its hard link, being the same inode, reads late as well.
         fs.before(FsCall::kSync, fs.calls(FsCall::kSync) + 2,  // the copy's, after the link's
                   [](Fs& f) { f.write_file(kB, "late"); });
       },
       "B changed during the copy",
       "late",
       {{kName, "late"}},
       1},
      {"no hard links, B edited after its copy, before the rename over it",
       [no_links](Fs& fs) {
         no_links(fs);
         // Here the conflict copy is a file of its own, made before the edit, so it still holds
         // B's edit while B holds late.
         fs.before(FsCall::kSync, fs.calls(FsCall::kSync) + 2,  // the copy's, after the kept one's
                   [](Fs& f) { f.write_file(kB, "late"); });
       },
       "B changed during the copy",
       "late",
       {{kName, "B's edit"}},
       0},
      {"the copy over B fails: the conflict copy stays",
       [](Fs& fs) { fail_next(fs, FsCall::kCopyRange, ENOSPC); },
       "cannot write B: No space left on device",
       "B's edit",
       {{kName, "B's edit"}},
       1},
  };
}

std::vector<KeepCase> keep_cases() {
  std::vector<KeepCase> cases = settled_cases();
  for (KeepCase& c : refused_cases()) cases.push_back(std::move(c));
  for (KeepCase& c : changed_cases()) cases.push_back(std::move(c));
  return cases;
}

TEST_F(ConflictTest, TheLoserIsKeptOrThePairReportedWithNothingCopiedOverIt) {
  for (const KeepCase& c : keep_cases()) {
    SCOPED_TRACE(c.name);
    // Both trees are emptied first, as a conflict copy left by the case before would take the
    // name.
    fs_.remove_tree("/a");
    fs_.remove_tree("/b");
    ASSERT_TRUE(fs_.add_file(kA, "A's edit", kRecorded + 200));
    ASSERT_TRUE(fs_.add_file(kB, "B's edit", kLoserTime, 0620));
    set_line(3);
    inspect();
    ASSERT_EQ(reason(), "both files changed since the last run");
    // Noted before the update, since a winner renamed over B gives that path another inode.
    const ino_t old_b = fs_.info(kB).ino;
    // The faults are set only after inspect, so they meet the update's calls and not the
    // inspection's.
    if (c.setup) c.setup(fs_);
    RunOptions options;
    options.prefer = Prefer::kA;
    const Outcome outcome = update(options);
    EXPECT_EQ(reason(), c.reason);
    EXPECT_EQ(outcome, *c.reason == '\0' ? Outcome::kCopiedToB : Outcome::kFailed);
    EXPECT_EQ(fs_.content(kA), "A's edit");
    EXPECT_EQ(fs_.content(kB), c.b_after);
    std::vector<std::string> names;
    for (const auto& [name, content] : c.copies) names.push_back(name);
    EXPECT_EQ(conflict_names(), names);
    for (const auto& [name, content] : c.copies) EXPECT_EQ(fs_.content(name), content) << name;
    if (c.same_inode >= 0) {
      const std::string& ours = c.copies.back().first;
      EXPECT_EQ(fs_.info(ours).ino == old_b, c.same_inode == 1);
      EXPECT_EQ(fs_.info(ours).mode & 0777, 0620u);
      // An edit through the shared inode can move its time, so the time is compared only where the
      // content is still B's edit.
      if (c.copies.back().second == "B's edit") {
        EXPECT_EQ(fs_.info(ours).mtime.tv_sec, kLoserTime);
      }
    }
    expect_no_temporary_file();
  }
}

// A name longer than a file name can be: the pair reported, nothing made or copied.
TEST_F(ConflictTest, ALoserWhoseConflictCopyNameIsTooLongIsReported) {
  // A legal name in itself, but NAME_MAX - 10 plus the 25 bytes of mark and stamp is 15 over the
  // limit.
  const std::string loser = "/b/" + std::string(NAME_MAX - 10, 'n');
  ASSERT_TRUE(fs_.add_file(kA, "A's edit", kRecorded + 200));
  ASSERT_TRUE(fs_.add_file(loser, "B's edit", kLoserTime));
  set_line(3, kA, loser);
  inspect();
  for (const bool dry_run : {false, true}) {
    RunOptions options;
    options.prefer = Prefer::kNewer;
    options.dry_run = dry_run;
    std::string kept;
    EXPECT_EQ(update(options, &kept), Outcome::kFailed);
    EXPECT_EQ(reason(), "the name of a conflict copy of B would be too long");
    EXPECT_EQ(kept, "");
    EXPECT_EQ(fs_.content(loser), "B's edit");
    EXPECT_TRUE(conflict_names().empty());
    // The failed update put its own reason in the pair's state; the next round needs the conflict
    // back.
    inspect();
  }
}

}  // namespace
