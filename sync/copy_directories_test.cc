// A copy whose target lies in directories that do not exist makes them
// first, with the source's modes where the names match, and never makes one
// where a file stands.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "os/fake_file_system.h"
#include "sync/batch.h"
#include "sync/decide.h"
#include "sync/inspect.h"
#include "sync/pair_update.h"
#include "sync/reporter.h"
#include "sync/run_files.h"

namespace {

constexpr int64_t kNew = 1700000100;

struct DirectoryCase {
  const char* name;
  const char* target;
  const char* source;
  std::function<void(FakeFileSystem&)> setup;
  bool dry_run;
  Outcome outcome;
  const char* reason;
  long made;                                         // directories counted
  std::vector<std::pair<std::string, mode_t>> dirs;  // directories there after, with their modes
  std::vector<std::string> absent;                   // paths that must not be there after
};

// Copies whose target directories are missing, and how each ends.
std::vector<DirectoryCase> directories_made() {
  return {{"nested directories take the source's modes, less the umask",
           "/a/x/y/f",
           "/b/x/y/f",
           nullptr,
           false,
           Outcome::kMadeA,
           "",
           2,
           {{"/a/x", 0750}, {"/a/x/y", 0700}},
           {}},
          {"where the names part, the rest is 0777 less the umask",
           "/a/p/q/f",
           "/b/x/q/f",
           nullptr,
           false,
           Outcome::kMadeA,
           "",
           2,
           {{"/a/p", 0750}, {"/a/p/q", 0710}},
           {}},
          {"a relative source matches only its own directories",
           "a/x/f",
           "x/f",
           nullptr,
           false,
           Outcome::kMadeA,
           "",
           1,
           {{"/a/x", 0750}},
           {}},
          {"a dry run makes nothing and counts what it would make",
           "/a/x/y/f",
           "/b/x/y/f",
           nullptr,
           true,
           Outcome::kDeclinedToA,
           "",
           2,
           {},
           {"/a/x", "/a/x/f"}}};
}

// Copies whose missing directories cannot be made.
std::vector<DirectoryCase> directories_refused() {
  using Fs = FakeFileSystem;
  return {
      {"a file where a directory would be is reported",
       "/a/x/y/f",
       "/b/x/y/f",
       [](Fs& fs) { fs.add_file("/a/x", "a file", kNew); },
       false,
       Outcome::kFailed,
       "cannot write A: Not a directory",
       0,
       {},
       {"/a/x/y"}},
      {"a file further up is reported too",
       "/a/x/y/f",
       "/b/x/y/f",
       [](Fs& fs) {
         fs.remove_tree("/a");
         fs.add_file("/a", "a file", kNew);
       },
       false,
       Outcome::kFailed,
       "cannot write A: Not a directory",
       0,
       {},
       {"/a/x"}},
      {"the nearest directory there takes no new one",
       "/a/x/y/f",
       "/b/x/y/f",
       [](Fs& fs) { fs.set_read_only("/a"); },
       false,
       Outcome::kFailed,
       "cannot make a file in the directory of A: Permission denied",
       0,
       {},
       {"/a/x"}},
      {"a failing mkdir ends the copy; the one made before it is counted",
       "/a/x/y/f",
       "/b/x/y/f",
       [](Fs& fs) { fs.fail(FsCall::kMakeDirectory, fs.calls(FsCall::kMakeDirectory) + 2, EIO); },
       false,
       Outcome::kFailed,
       "cannot make the directory of A: Input/output error",
       1,
       {{"/a/x", 0750}},
       {"/a/x/y"}},
      {"a new directory whose name cannot be synced ends the copy",
       "/a/x/y/f",
       "/b/x/y/f",
       [](Fs& fs) {
         fs.fail(FsCall::kSyncDirectoryOf, fs.calls(FsCall::kSyncDirectoryOf) + 1, EIO);
       },
       false,
       Outcome::kFailed,
       "cannot make the directory of A: Input/output error",
       1,
       {{"/a/x", 0750}},
       {"/a/x/y"}},
  };
}

std::vector<DirectoryCase> directory_cases() {
  std::vector<DirectoryCase> cases = directories_made();
  for (DirectoryCase& c : directories_refused()) cases.push_back(std::move(c));
  return cases;
}

// The sources: /b/x/y/f, /b/x/q/f and /x/f, their directories of modes that
// show which one a new directory took; /a the targets' side.
void make_tree(FakeFileSystem& fs) {
  fs.set_clock({kNew + 1000, 0});
  fs.set_umask(027);
  ASSERT_TRUE(fs.add_directory("/a"));
  ASSERT_TRUE(fs.add_directory("/b/x", 0751));
  ASSERT_TRUE(fs.add_directory("/b/x/y", 0700));
  ASSERT_TRUE(fs.add_directory("/b/x/q", 0711));
  ASSERT_TRUE(fs.add_directory("/x", 0751));
  ASSERT_TRUE(fs.add_file("/b/x/y/f", "new", kNew));
  ASSERT_TRUE(fs.add_file("/b/x/q/f", "new", kNew));
  ASSERT_TRUE(fs.add_file("/x/f", "new", kNew));
}

// Inspects the new pair "target source" and carries it out with updater.
Outcome update_pair(FakeFileSystem& fs, PairUpdater& updater, const std::string& target,
                    const std::string& source, PairState& st) {
  auto line = std::make_unique<RecordBuffer>();
  auto rec = std::make_unique<ControlRecord>();
  const std::string text = target + " " + source + "\n";
  std::memcpy(line->text, text.c_str(), text.size() + 1);
  line->len = text.size();
  split_control_line(*line, *rec);
  RunFiles run_files;
  Inspector(fs, run_files, nullptr).inspect(*rec, st);
  settle_action(*rec, st);
  if (st.action_sw != 'A') return Outcome::kInStep;  // not a copy to A: no case expects it
  bool held = false;
  return updater.update(*rec, st, *line, &held);
}

TEST(CopyDirectoriesTest, MakesTheMissingDirectoriesOrReportsThePair) {
  for (const DirectoryCase& c : directory_cases()) {
    SCOPED_TRACE(c.name);
    FakeFileSystem fs;
    make_tree(fs);
    if (c.setup) c.setup(fs);
    RunFiles run_files;
    Batch batch;
    RunOptions options;
    options.dry_run = c.dry_run;
    PairUpdater updater(fs, run_files, options, batch, nullptr);
    PairState st;
    EXPECT_EQ(update_pair(fs, updater, c.target, c.source, st), c.outcome);
    EXPECT_EQ(c.outcome == Outcome::kFailed ? std::string(reason_text(st.reason).text) : "",
              c.reason);
    EXPECT_EQ(updater.directories_made(), c.made);
    for (const auto& [path, mode] : c.dirs) {
      const FileInfo info = fs.info(path);
      EXPECT_TRUE(S_ISDIR(info.mode)) << path;
      EXPECT_EQ(info.mode & 07777, mode) << path;
    }
    for (const std::string& path : c.absent) EXPECT_FALSE(fs.exists(path)) << path;
    if (c.outcome == Outcome::kMadeA) {
      EXPECT_EQ(fs.content(c.target[0] == '/' ? c.target : std::string("/") + c.target), "new");
    } else if (!c.dry_run || c.outcome != Outcome::kFailed) {
      EXPECT_FALSE(fs.exists(c.target));
    }
    for (const std::string& name : fs.names()) {
      EXPECT_EQ(name.find(".twinfold-"), std::string::npos) << name;
    }
  }
}

// A dry run says each directory it would make once, though every pair in
// the new folder finds it missing; the run makes it for the first pair.
TEST(CopyDirectoriesTest, PairsInOneNewFolderMakeItOnce) {
  for (const bool dry_run : {true, false}) {
    SCOPED_TRACE(dry_run ? "dry run" : "run");
    FakeFileSystem fs;
    make_tree(fs);
    RunFiles run_files;
    Batch batch;
    RunOptions options;
    options.dry_run = dry_run;
    PairUpdater updater(fs, run_files, options, batch, nullptr);
    PairState first;
    PairState second;
    EXPECT_NE(update_pair(fs, updater, "/a/x/y/f", "/b/x/y/f", first), Outcome::kFailed);
    EXPECT_NE(update_pair(fs, updater, "/a/x/q/f", "/b/x/q/f", second), Outcome::kFailed);
    EXPECT_EQ(updater.directories_made(), 3);  // /a/x, /a/x/y, /a/x/q
  }
}

// The summary names the directories made only where there were any, so a
// run that made none keeps its summary as it always was.
TEST(CopyDirectoriesTest, TheSummaryCountsDirectoriesOnlyWhereAnyWereMade) {
  const struct {
    bool dry_run;
    long made;
    const char* summary;
  } cases[] = {
      {false, 0, "0 pairs: 0 copied, 0 in step, 0 not settled"},
      {false, 1, "0 pairs: 0 copied, 0 in step, 0 not settled, 1 directory made"},
      {false, 2, "0 pairs: 0 copied, 0 in step, 0 not settled, 2 directories made"},
      {true, 0, "0 pairs: 0 would be copied, 0 in step, 0 not settled"},
      {true, 3,
       "0 pairs: 0 would be copied, 0 in step, 0 not settled, 3 directories would be made"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.summary);
    RunOptions options;
    options.dry_run = c.dry_run;
    Reporter reporter(options);
    reporter.directories_made(c.made);
    char line[160];
    reporter.summary_text(line, sizeof line);
    EXPECT_STREQ(line, c.summary);
  }
}

}  // namespace
