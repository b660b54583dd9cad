// One file under two names, one target named twice, and pairs that name
// the run's own files: nothing is copied over itself, the newest content
// ends everywhere, and neither the control file nor the work file is copied.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "twinfold_e2e.h"

namespace e2e {
namespace {

using SameFileTest = TwinfoldTest;

TEST_F(SameFileTest, OneFileUnderTwoSpellingsIsInStepAndUntouched) {
  ASSERT_TRUE(make_file(dir / "x", "the only copy", kBase));
  ASSERT_EQ(mkdir((dir / "d").c_str(), 0755), 0);
  ASSERT_TRUE(make_file(dir / "d/y", "another file", kBase + 10));
  ASSERT_EQ(symlink("x", (dir / "link").c_str()), 0);
  ASSERT_EQ(symlink("d", (dir / "ldir").c_str()), 0);
  ASSERT_EQ(link((dir / "x").c_str(), (dir / "hard").c_str()), 0);
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"x", "./x"},     {"./x", "x"},  {"link", "x"}, {"x", "link"},     {"d/../x", "x"},
      {dir / "x", "x"}, {".//x", "x"}, {"x", "hard"}, {"d/y", "ldir/y"}, {"ldir/y", "d/y"}};
  std::string control;
  std::string expected;
  for (const auto& [a, b] : pairs) {
    control += a + " " + b + "\n";
    const bool y = a.ends_with("y");
    expected += settled_line(a, b, stamp_text(y ? kBase + 10 : kBase), y ? 12 : 13);
  }
  ASSERT_TRUE(write_file(dir / "pairs.txt", control));
  const struct stat x_before = stat_of(dir / "x");
  const struct stat y_before = stat_of(dir / "d/y");

  Screen prompt;
  EXPECT_EQ(full_run(twinfold({"pairs.txt"}), &prompt), 0);
  const long long n = static_cast<long long>(pairs.size());
  EXPECT_TRUE(is_summary(prompt, n, 0, n, 0));
  EXPECT_EQ(read_file(dir / "pairs.txt"), expected);
  for (const auto& [path, before] : {std::pair{"x", x_before}, std::pair{"d/y", y_before}}) {
    const struct stat now = stat_of(dir / path);
    EXPECT_EQ(now.st_ino, before.st_ino) << path << " was replaced";
    EXPECT_EQ(now.st_mtim.tv_sec, before.st_mtim.tv_sec) << path;
    EXPECT_EQ(now.st_ctim.tv_nsec, before.st_ctim.tv_nsec) << path << " was written";
  }
  EXPECT_EQ(read_file(dir / "x"), "the only copy");
  EXPECT_EQ(read_file(dir / "d/y"), "another file");
  EXPECT_TRUE(S_ISLNK(stat_of(dir / "link").st_mode));
  EXPECT_TRUE(temp_copies(dir.path()).empty());
  EXPECT_TRUE(temp_copies(dir / "d").empty());
}

TEST_F(SameFileTest, TargetNamedTwiceEndsWithTheNewestContentEverywhere) {
  ASSERT_TRUE(make_file(dir / "s1", "first source", kBase + 100));
  ASSERT_TRUE(make_file(dir / "s2", "second source, the newest", kBase + 200));
  ASSERT_TRUE(write_file(dir / "pairs.txt", "s1 t\ns2 t\ns1 t\n"));

  // The first line makes t from s1, the second finds s2 newer and copies it
  // over t, the third finds t newer than s1 (a new pair) and copies it back.
  Screen prompt;
  EXPECT_EQ(full_run(twinfold({"pairs.txt"}), &prompt), 0);
  EXPECT_TRUE(is_summary(prompt, 3, 3, 0, 0));
  const std::string newest = "second source, the newest";
  const std::string in_step = settled_line("s1", "t", stamp_text(kBase + 200), 25) +
                              settled_line("s2", "t", stamp_text(kBase + 200), 25) +
                              settled_line("s1", "t", stamp_text(kBase + 200), 25);
  EXPECT_EQ(read_file(dir / "pairs.txt"), settled_line("s1", "t", stamp_text(kBase + 100), 12) +
                                              settled_line("s2", "t", stamp_text(kBase + 200), 25) +
                                              settled_line("s1", "t", stamp_text(kBase + 200), 25));
  for (const char* f : {"s1", "s2", "t"}) EXPECT_EQ(read_file(dir / f), newest) << f;

  // The next run finds every pair in step, though the first line still
  // records s1's stamp before the copy.
  EXPECT_EQ(full_run(twinfold({"pairs.txt"}), &prompt), 0);
  EXPECT_TRUE(is_summary(prompt, 3, 0, 3, 0));
  EXPECT_EQ(read_file(dir / "pairs.txt"), in_step);
  for (const char* f : {"s1", "s2", "t"}) EXPECT_EQ(read_file(dir / f), newest) << f;
  EXPECT_TRUE(temp_copies(dir.path()).empty());
}

// The control file and the work file named as members of pairs, under their
// own names or others. Both change under the run: a copy over the work file
// would become the control file; a copy over the control file would be undone
// at the end of the run; either copied out would overwrite a file with half a
// run or with a control file that is always the newest. None of them is
// copied, in this run or the next; the pairs are reported.
TEST_F(SameFileTest, PairsThatNameTheRunsOwnFilesAreNeverCopied) {
  ASSERT_TRUE(make_file(dir / "notes.txt", "notes", kBase + 100));
  ASSERT_TRUE(make_file(dir / "list.txt", "a list newer than the control file", kBase + 100));
  ASSERT_TRUE(make_file(dir / "old-list.txt", "a list older than the control file", kBase - 100));
  ASSERT_EQ(symlink("pairs.txt", (dir / "control-link").c_str()), 0);
  const std::vector<std::string> lines = {
      "notes.txt rqx.rqx",       // the work file, newer, over notes.txt
      "./rqx.rqx notes.txt",     // ... under another name
      "rqx.rqx fresh.txt",       // ... as the source of a new file
      "list.txt pairs.txt",      // over the control file, then the other way
      "list.txt control-link",   // ... through a symbolic link
      "pairs.txt old-list.txt",  // the control file over an older file
      "pairs.txt pairs.txt",     // the control file in step with itself
      "pairs.txt ./pairs.txt",   // ... under two names
      "rqx.rqx ./rqx.rqx",       // the work file in step with itself
      "gone_a gone_b",
  };
  // A pair in step, so that the control file is rewritten and newer than
  // every other file at the next run.
  std::string control = "notes.txt notes.txt\n";
  std::string expected = settled_line("notes.txt", "notes.txt", stamp_text(kBase + 100), 5);
  for (const std::string& l : lines) {
    control += l + "\n";
    expected += l + "\r\n";
  }
  ASSERT_TRUE(write_file(dir / "pairs.txt", control));
  ASSERT_TRUE(set_mtime(dir / "pairs.txt", kBase));

  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    Screen prompt;
    EXPECT_EQ(full_run(twinfold({"pairs.txt"}), &prompt), 1);
    EXPECT_TRUE(is_summary(prompt, 11, 0, 1, 10));
    EXPECT_TRUE(rows_blank(prompt, 21, 22));
    EXPECT_EQ(read_file(dir / "pairs.txt"), expected);
    EXPECT_EQ(read_file(dir / "notes.txt"), "notes");
    EXPECT_EQ(read_file(dir / "list.txt"), "a list newer than the control file");
    EXPECT_EQ(read_file(dir / "old-list.txt"), "a list older than the control file");
    EXPECT_FALSE(exists(dir / "fresh.txt"));
    EXPECT_FALSE(exists(dir / "rqx.rqx"));
    EXPECT_TRUE(S_ISLNK(stat_of(dir / "control-link").st_mode));
    EXPECT_TRUE(temp_copies(dir.path()).empty());
  }
}

}  // namespace
}  // namespace e2e
