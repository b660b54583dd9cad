// Whole runs over real files that report pairs: the reasons on the screen
// and on standard error, the error lines as standard output and the screen
// have them, and the lines carried over.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "sync_e2e.h"

namespace e2e {
namespace {

TEST_F(SyncTest, UnsettledPairsAreReportedAndTheirLinesCarriedOver) {
  ASSERT_EQ(mkdir((dir / "adir").c_str(), 0755), 0);
  make_files(dir, {
                      {"eq_a.txt", "short", kBase + 10, 0},
                      {"eq_b.txt", "longer text", kBase + 10, 0},
                      {"ok_a.txt", "newer", kBase + 20, 0},
                      {"ok_b.txt", "older", kBase + 5, 0},
                      {"src3.txt", "three", kBase + 30, 0},
                      {"src4.txt", "four", kBase + 40, 0},
                      {"file.txt", "a file", kBase + 50, 0},
                  });
  const std::vector<std::string> reported = {
      "gone1.txt gone2.txt\n",        // both missing
      "eq_a.txt eq_b.txt\n",          // same stamp, different sizes
      "src3.txt/new.txt src3.txt\n",  // the copy's directory is a file
      "adir src4.txt\n",              // a directory stands where the copy goes
      "my file.txt backup.txt\n",     // a path with a space: neither "my" nor a backup is made
      // src4.txt as recorded, file.txt later, but more than a stamp and a size
      "src4.txt file.txt " + stamp_text(kBase + 40) + " 4 more\n",
      "gone3 gone4",  // last line, without a line feed
  };
  ASSERT_TRUE(write_file(dir / "pairs.txt", reported[0] + reported[1] + "ok_a.txt ok_b.txt\r\n" +
                                                reported[2] + reported[3] + reported[4] +
                                                reported[5] + reported[6]));
  const std::string expected = "gone1.txt gone2.txt\r\neq_a.txt eq_b.txt\r\n" +
                               settled_line("ok_a.txt", "ok_b.txt", stamp_text(kBase + 20), 5) +
                               "src3.txt/new.txt src3.txt\r\nadir src4.txt\r\n" +
                               "my file.txt backup.txt\r\n" + "src4.txt file.txt " +
                               stamp_text(kBase + 40) + " 4 more\r\ngone3 gone4";

  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    Screen prompt;
    EXPECT_EQ(full_run(twinfold({"pairs.txt"}), &prompt), 1);
    expect_error_rows(prompt, {{reported[0], "both files are missing"},
                               {reported[1], "same time, different sizes"},
                               {reported[2], "cannot write A: Not a directory"},
                               {reported[3], "A is a directory"},
                               {reported[4], "not a pair line (a path with a space?)"},
                               {reported[5], "not a pair line (a path with a space?)"},
                               {reported[6], "both files are missing"}});
    EXPECT_TRUE(is_summary(prompt, 8, run == 1 ? 1 : 0, run == 1 ? 0 : 1, 7));
    EXPECT_EQ(read_file(dir / "pairs.txt"), expected);
    EXPECT_EQ(read_file(dir / "ok_b.txt"), "newer");
    expect_mtime(dir / "eq_a.txt", kBase + 10, 0);
    expect_mtime(dir / "eq_b.txt", kBase + 10, 0);
    EXPECT_EQ(read_file(dir / "eq_a.txt"), "short");
    EXPECT_EQ(read_file(dir / "eq_b.txt"), "longer text");
    EXPECT_TRUE(is_directory(dir / "adir"));
    EXPECT_TRUE(names_in(dir / "adir").empty());
    EXPECT_EQ(names_in(dir.path()),
              (std::vector<std::string>{"adir", "eq_a.txt", "eq_b.txt", "file.txt", "ok_a.txt",
                                        "ok_b.txt", "pairs.txt", "src3.txt", "src4.txt"}));
    EXPECT_EQ(read_file(dir / "file.txt"), "a file");
    EXPECT_EQ(read_file(dir / "src4.txt"), "four");
  }
}
TEST_F(SyncTest, TargetThatMayNotBeWrittenIsReportedEvenInAWritableDirectory) {
  // The directory would let a copy be renamed over the target; the target's
  // own permission must still stop it.
  make_files(dir, {
                      {"ro.txt", "keep me", kBase, 0},
                      {"src.txt", "newer source", kBase + 100, 0},
                  });
  ASSERT_EQ(chmod((dir / "ro.txt").c_str(), 0444), 0);
  const std::string line = "ro.txt src.txt\n";
  ASSERT_TRUE(write_file(dir / "pairs.txt", line));
  if (geteuid() == 0) {
    ASSERT_EQ(chown((dir / "pairs.txt").c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  const ino_t ino = stat_of(dir / "ro.txt").st_ino;

  Launch l = twinfold({"pairs.txt"});
  l.unprivileged = true;
  Screen prompt;
  EXPECT_EQ(full_run(l, &prompt), 1);
  expect_error_rows(prompt, {{line, "cannot write A: Permission denied"}});
  EXPECT_TRUE(is_summary(prompt, 1, 0, 0, 1));
  EXPECT_EQ(read_file(dir / "pairs.txt"), line);  // nothing settled: left as it was
  EXPECT_EQ(read_file(dir / "ro.txt"), "keep me");
  EXPECT_EQ(stat_of(dir / "ro.txt").st_ino, ino);
  expect_mtime(dir / "ro.txt", kBase, 0);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"pairs.txt", "ro.txt", "src.txt"}));
}

TEST_F(SyncTest, ErrorLineShowsControlBytesAsStandIns) {
  const std::string line = "gone\x1b[2J bad\x1b]0;pwned\x07\n";
  ASSERT_TRUE(write_file(dir / "pairs.txt", line));
  auto s = start_at_prompt(twinfold({"pairs.txt"}));
  Screen prompt;
  run_to_closing_prompt(*s, &prompt);
  EXPECT_EQ(prompt.row(5), at(10, "working on")) << prompt.dump();
  EXPECT_EQ(visible(prompt.row(15)), at(10, "error with gone?[2J bad?]0;pwned?")) << prompt.dump();
  EXPECT_EQ(s->pane_title().find("pwned"), std::string::npos) << s->pane_title();
  s->send_keys("Enter");
  EXPECT_EQ(s->exit_status(), 1);
  EXPECT_EQ(read_file(dir / "pairs.txt"), line);
}

// Lines that are no pairs, of any length: each error line reaches standard
// output whole, up to a NUL as for a short line.
TEST_F(SyncTest, ErrorLinesReachStandardOutputWhole) {
  const std::string nul_rest = "gone5 " + std::string(9000, 'N');
  const struct {
    std::string line;
    std::string shown;  // after "error with "
  } lines[] = {
      {"gone1 gone2 " + std::string(2000, 'L') + "\n", ""},
      {"gone3 gone4 " + std::string(100000, 'T') + "\n", ""},  // too long for the record buffer
      {nul_rest + std::string("\0after the NUL\n", 15), nul_rest},
      {"gone6 " + std::string(20000, 'E'), ""},  // the last line, without a line feed
  };
  std::string control;
  std::string expected;
  for (const auto& l : lines) {
    control += l.line;
    expected += "error with " + (l.shown.empty() ? l.line : l.shown) + " \n";
  }
  ASSERT_TRUE(write_file(dir / "pairs.txt", control));
  const Spawned r = spawn({TWINFOLD_BINARY, "pairs.txt"}, {.cwd = dir.path(), .input = "\n\n"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(same_bytes(r.out, expected));
  EXPECT_TRUE(same_bytes(read_file(dir / "pairs.txt"), control));
}
// Away from the screen, standard error tells why each pair was not settled,
// its paths quoted, and ends with the summary; standard output keeps the
// error lines as they are.
TEST_F(SyncTest, ReasonsGoToStandardErrorWhenItIsNotTheScreen) {
  ASSERT_TRUE(make_file(dir / "new.txt", "newer", kBase + 100));
  ASSERT_TRUE(make_file(dir / "old.txt", "old", kBase));
  ASSERT_TRUE(make_file(dir / "same_a", "one", kBase));
  ASSERT_TRUE(make_file(dir / "same_b", "three", kBase));
  const std::string odd = "gone\x1b[2J\x07";
  ASSERT_TRUE(write_file(dir / "pairs.txt", "new.txt old.txt\n" + odd + " x\nsame_a same_b\n"));
  const Spawned r = spawn({TWINFOLD_BINARY, "pairs.txt"}, {.cwd = dir.path(), .input = "\n\n"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "twinfold: gone\\033[2J\\007 x: both files are missing\n"
            "twinfold: same_a same_b: same time, different sizes\n"
            "twinfold: 3 pairs: 1 copied, 0 in step, 2 not settled\n");
  EXPECT_EQ(r.out, "error with " + odd + " x\n \nerror with same_a same_b\n \n");
}

// On the screen an error line keeps to rows 15 to 19, cut with a mark in the
// last cell, so that it never scrolls the screen.
TEST_F(SyncTest, LongErrorLineKeepsToRows15To19) {
  for (size_t length : {1000, 100000}) {
    SCOPED_TRACE(length);
    const std::string line = "gone1 gone2 " + std::string(length, 'z');
    ASSERT_TRUE(write_file(dir / "pairs.txt", line + "\n"));
    Screen prompt;
    EXPECT_EQ(full_run(twinfold({"pairs.txt"}), &prompt), 1);
    const std::string text = "error with " + line;
    EXPECT_TRUE(rows_blank(prompt, 1, 4));
    EXPECT_EQ(prompt.row(5), at(10, "working on")) << prompt.dump();
    EXPECT_EQ(prompt.row(6), "gone1") << prompt.dump();
    EXPECT_EQ(prompt.row(7), "gone2") << prompt.dump();
    EXPECT_TRUE(rows_blank(prompt, 8, 14));
    EXPECT_EQ(prompt.row(15), at(10, text.substr(0, 71))) << prompt.dump();
    for (int r = 16; r <= 17; ++r)
      EXPECT_EQ(prompt.row(r), text.substr(71 + 80 * static_cast<size_t>(r - 16), 80))
          << prompt.dump();
    // Cut at row 18, its reason on row 19.
    EXPECT_EQ(prompt.row(18), text.substr(231, 79) + "\u2026") << prompt.dump();
    // The shorter line is read whole, its third field no stamp; the longer one only in part.
    EXPECT_EQ(prompt.row(19), at(10, length == 1000 ? "not a pair line (a path with a space?)"
                                                    : "the line is too long to be a pair"))
        << prompt.dump();
    EXPECT_TRUE(is_summary(prompt, 1, 0, 0, 1));
    EXPECT_TRUE(rows_blank(prompt, 21, 23));
    EXPECT_TRUE(at_closing_prompt(prompt)) << prompt.dump();
  }
}

// Each error line and its reason stand on rows 15 to 19 cleared of the last
// ones, so no screen shows a path made of two lines; away from the screen
// the lines go to their file and the screen keeps the last reason on row 16.
struct ClearCase {
  const char* name;
  std::string control;
  std::string setup;                    // for the program's shell: where standard output goes
  std::vector<std::string> rows15to19;  // at the closing prompt
};
void PrintTo(const ClearCase& c, std::ostream* os) {
  *os << c.name;
}

class ErrorLineClearTest : public SyncTest, public ::testing::WithParamInterface<ClearCase> {};

const std::string kLongLine = "gone1 gone2 " + std::string(200, 'z') + "\n";

TEST_P(ErrorLineClearTest, NothingOfTheLastErrorLineStays) {
  const ClearCase& c = GetParam();
  ASSERT_TRUE(write_file(dir / "pairs.txt", c.control));
  Launch l = twinfold({"pairs.txt"});
  l.setup = c.setup;
  Screen prompt;
  EXPECT_EQ(full_run(l, &prompt), 1);
  for (int r = 15; r <= 19; ++r)
    EXPECT_EQ(prompt.row(r), c.rows15to19[static_cast<size_t>(r - 15)]) << "row " << r << "\n"
                                                                        << prompt.dump();
  EXPECT_TRUE(is_summary(prompt, 2, 0, 0, 2));
  if (!c.setup.empty()) {
    EXPECT_EQ(read_file(dir / "lines.txt"), "error with " + kLongLine + " \nerror with c d\n \n");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ErrorLineClearTest,
    ::testing::Values(
        ClearCase{"shorter_after_longer",
                  "x/a25-12-31.txt y/b25-12-31.txt\nc d\n",
                  "",
                  {at(10, "error with c d"), at(10, "both files are missing"), "", "", ""}},
        ClearCase{"one_row_after_three",
                  kLongLine + "c d\n",
                  "",
                  {at(10, "error with c d"), at(10, "both files are missing"), "", "", ""}},
        ClearCase{"standard_output_not_the_screen",
                  kLongLine + "c d\n",
                  "exec >lines.txt",
                  {"", at(10, "both files are missing"), "", "", ""}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
