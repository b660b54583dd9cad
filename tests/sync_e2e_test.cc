// Whole runs over real files: which way each pair is copied, what the copy
// and the rewritten control file hold, the error lines, and a second run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "tests/support/zone.h"
#include "twinfold_e2e.h"

namespace e2e {
namespace {

// Stamps are local time: run in a zone with a half-hour offset and daylight
// saving time, so that a stamp taken as UTC or without the DST shift shows.
// The zone is set before the program starts, which takes it from the test.
class SyncTest : public TwinfoldTest {
 private:
  test_support::ScopedZone zone_{"XST-5:30XDT,M3.2.0,M11.1.0"};
};

struct TestFile {
  std::string path;
  std::string content;
  time_t sec;
  long nsec;
};

void make_files(const TempDir& dir, const std::vector<TestFile>& files) {
  for (const TestFile& f : files) {
    ASSERT_TRUE(make_file(dir / f.path, f.content, f.sec, f.nsec)) << f.path;
  }
}

// A pair the run reports: its line as read and the reason shown under it.
struct Reported {
  std::string record;
  std::string reason;
};

// The rows 15 and below that the error lines of records leave: each written
// from row 15, column 10 over the one before, wrapping at once after column
// 80, a line feed going to column 1 of the next row, trailing blanks dropped;
// its reason from column 10 of the row below its text, the last one's wiped first.
std::vector<std::string> error_rows(const std::vector<Reported>& reported) {
  std::vector<std::string> grid(kRows + 1, std::string(kCols, ' '));
  int reason_row = 0;
  for (const Reported& r : reported) {
    if (reason_row != 0) {
      grid[static_cast<size_t>(reason_row)].replace(9, kCols - 9, kCols - 9, ' ');
    }
    std::string text = "error with " + r.record;
    const bool line_feed = text.back() == '\n';
    if (line_feed) text.pop_back();
    int row = 15;
    int col = 10;
    auto put = [&](char ch) {
      if (ch == '\n') {
        ++row;
        col = 1;
        return;
      }
      if (row <= kRows) grid[static_cast<size_t>(row)][static_cast<size_t>(col - 1)] = ch;
      if (++col > kCols) {
        col = 1;
        ++row;
      }
    };
    for (char ch : text) put(ch);
    reason_row = std::clamp(row + 1, 16, 19);
    for (char ch : std::string(line_feed ? "\n" : "") + " \n") put(ch);
    grid[static_cast<size_t>(reason_row)].replace(9, r.reason.size(), r.reason);
  }
  for (auto& r : grid) r.erase(r.find_last_not_of(' ') + 1);
  return grid;
}

// Rows 15 to 23 but row 20, which holds the run's summary.
void expect_error_rows(const Screen& s, const std::vector<Reported>& reported) {
  std::vector<std::string> want = error_rows(reported);
  for (int r = 15; r <= 23; ++r) {
    if (r == 20) continue;
    EXPECT_EQ(s.row(r), want[static_cast<size_t>(r)]) << "row " << r << "\n" << s.dump();
  }
}

void expect_mtime(const std::string& path, time_t sec, long nsec) {
  struct timespec t = mtime_of(path);
  EXPECT_EQ(t.tv_sec, sec) << path;
  EXPECT_EQ(t.tv_nsec, nsec) << path;
}

// Inode and modification time of each path: a copy replaces the inode.
std::map<std::string, std::pair<ino_t, struct timespec>> identities(
    const TempDir& dir, const std::vector<std::string>& paths) {
  std::map<std::string, std::pair<ino_t, struct timespec>> ids;
  for (const auto& p : paths) {
    struct stat st = stat_of(dir / p);
    ids[p] = {st.st_ino, st.st_mtim};
  }
  return ids;
}

TEST_F(SyncTest, NewPairsAreSettledAndThenFoundInStep) {
  ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
  // Line ends, a Ctrl-Z and a NUL: a copy moves bytes, not text.
  const std::string binary = std::string("new\r\ncontent\x1a") + '\0' + "tail\n\r";
  const time_t same5 = even_seconds(kBase + 500);
  make_files(dir, {
                      {"a1.txt", "old one\n", kBase, 0},
                      {"b1.txt", binary, kBase + 100, 500000000},
                      {"a2.txt", pattern(16385), kBase + 200, 123},
                      {"b2.txt", "stale", kBase + 50, 0},
                      {"b3.txt", "", kBase + 301, 0},
                      {"a4.txt", pattern(16384), kBase + 401, 7},
                      {"a5.txt", "same size", same5, 1},
                      {"b5.txt", "SAME SIZE", same5 + 1, 999999999},
                      {"same.txt", "x", kBase + 600, 0},
                  });
  // Sparse files over 4 GiB, in step: recorded with their true size.
  const long long big = 5LL << 30;
  for (const char* name : {"big_a", "big_b"}) {
    ASSERT_TRUE(make_sparse(dir / name, big, kBase + 700)) << name;
  }
  ASSERT_TRUE(write_file(dir / "pairs.txt",
                         "a1.txt b1.txt\n"
                         "a2.txt    b2.txt\r\n"
                         "sub/a3.txt b3.txt\n"
                         "a4.txt sub/b4.txt  \n"
                         "a5.txt b5.txt\n"
                         "same.txt same.txt\n"
                         "big_a big_b"));
  const std::string expected =
      settled_line("a1.txt", "b1.txt", stamp_text(kBase + 100),
                   static_cast<long long>(binary.size())) +
      settled_line("a2.txt", "b2.txt", stamp_text(kBase + 200), 16385) +
      settled_line("sub/a3.txt", "b3.txt", stamp_text(kBase + 301), 0) +
      settled_line("a4.txt", "sub/b4.txt", stamp_text(kBase + 401), 16384) +
      settled_line("a5.txt", "b5.txt", stamp_text(same5), 9) +
      settled_line("same.txt", "same.txt", stamp_text(kBase + 600), 1) +
      settled_line("big_a", "big_b", stamp_text(kBase + 700), big);

  Screen prompt;
  EXPECT_EQ(full_run(twinfold({"pairs.txt"}), &prompt), 0);
  expect_error_rows(prompt, {});
  EXPECT_TRUE(is_summary(prompt, 7, 4, 3, 0));
  EXPECT_EQ(read_file(dir / "pairs.txt"), expected);

  // A: file A rewritten from file B; B: the other way; a missing file made.
  // Each copy carries its source's exact time.
  EXPECT_EQ(read_file(dir / "a1.txt"), binary);
  expect_mtime(dir / "a1.txt", kBase + 100, 500000000);
  expect_mtime(dir / "b1.txt", kBase + 100, 500000000);
  EXPECT_EQ(read_file(dir / "b2.txt"), pattern(16385));
  expect_mtime(dir / "b2.txt", kBase + 200, 123);
  expect_mtime(dir / "a2.txt", kBase + 200, 123);
  EXPECT_TRUE(exists(dir / "sub/a3.txt"));
  EXPECT_EQ(read_file(dir / "sub/a3.txt"), "");
  expect_mtime(dir / "sub/a3.txt", kBase + 301, 0);
  EXPECT_EQ(read_file(dir / "sub/b4.txt"), pattern(16384));
  expect_mtime(dir / "sub/b4.txt", kBase + 401, 7);
  // D: nothing written or re-stamped.
  EXPECT_EQ(read_file(dir / "a5.txt"), "same size");
  EXPECT_EQ(read_file(dir / "b5.txt"), "SAME SIZE");
  expect_mtime(dir / "a5.txt", same5, 1);
  expect_mtime(dir / "b5.txt", same5 + 1, 999999999);
  // No work file and no half-made copy left anywhere.
  EXPECT_EQ(names_in(dir.path()),
            (std::vector<std::string>{"a1.txt", "a2.txt", "a4.txt", "a5.txt", "b1.txt", "b2.txt",
                                      "b3.txt", "b5.txt", "big_a", "big_b", "pairs.txt", "same.txt",
                                      "sub"}));
  EXPECT_EQ(names_in(dir / "sub"), (std::vector<std::string>{"a3.txt", "b4.txt"}));

  // The second run finds every pair in step: same bytes, no file touched.
  const std::vector<std::string> all = {"a1.txt", "b1.txt", "a2.txt",     "b2.txt", "sub/a3.txt",
                                        "b3.txt", "a4.txt", "sub/b4.txt", "a5.txt", "b5.txt"};
  auto before = identities(dir, all);
  EXPECT_EQ(full_run(twinfold({"pairs.txt"}), &prompt), 0);
  expect_error_rows(prompt, {});
  EXPECT_TRUE(is_summary(prompt, 7, 0, 7, 0));
  EXPECT_EQ(read_file(dir / "pairs.txt"), expected);
  auto after = identities(dir, all);
  for (const auto& p : all) {
    EXPECT_EQ(after[p].first, before[p].first) << p << " was rewritten";
    EXPECT_EQ(after[p].second.tv_sec, before[p].second.tv_sec) << p;
    EXPECT_EQ(after[p].second.tv_nsec, before[p].second.tv_nsec) << p;
  }
}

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
      "gone1.txt gone2.txt\n",     // both missing
      "eq_a.txt eq_b.txt\n",       // same stamp, different sizes
      "nodir/new.txt src3.txt\n",  // the copy's directory does not exist
      "adir src4.txt\n",           // a directory stands where the copy goes
      "my file.txt backup.txt\n",  // a path with a space: neither "my" nor a backup is made
      // src4.txt as recorded, file.txt later, but more than a stamp and a size
      "src4.txt file.txt " + stamp_text(kBase + 40) + " 4 more\n",
      "gone3 gone4",  // last line, without a line feed
  };
  ASSERT_TRUE(write_file(dir / "pairs.txt", reported[0] + reported[1] + "ok_a.txt ok_b.txt\r\n" +
                                                reported[2] + reported[3] + reported[4] +
                                                reported[5] + reported[6]));
  const std::string expected = "gone1.txt gone2.txt\r\neq_a.txt eq_b.txt\r\n" +
                               settled_line("ok_a.txt", "ok_b.txt", stamp_text(kBase + 20), 5) +
                               "nodir/new.txt src3.txt\r\nadir src4.txt\r\n" +
                               "my file.txt backup.txt\r\n" + "src4.txt file.txt " +
                               stamp_text(kBase + 40) + " 4 more\r\ngone3 gone4";

  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    Screen prompt;
    EXPECT_EQ(full_run(twinfold({"pairs.txt"}), &prompt), 1);
    expect_error_rows(prompt, {{reported[0], "both files are missing"},
                               {reported[1], "same time, different sizes"},
                               {reported[2], "the directory of A does not exist"},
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

TEST_F(SyncTest, RecordedStampDecidesWhichFileChanged) {
  const time_t rec = even_seconds(1600000000);
  const std::string keyc = stamp_text(rec);
  make_files(dir, {
                      // untouched A, changed B: A is rewritten from B
                      {"a9", "nine old", rec, 0},
                      {"b9", "nine, edited", rec + 1000, 0},
                      // changed A, untouched B: B is rewritten from A
                      {"a11", "eleven, edited", rec + 1000, 0},
                      {"b11", "eleven old", rec, 0},
                      // B went back before the recorded stamp
                      {"a10", "ten", rec, 0},
                      {"b10", "ten restored", rec - 1000, 0},
                      // both changed
                      {"a12", "twelve here", rec + 1000, 0},
                      {"b12", "twelve there", rec + 2000, 0},
                      // in step again, whatever the line records
                      {"a7", "seven", rec + 3000, 0},
                      {"b7", "SEVEN", rec + 3000, 0},
                      {"s_a", "single", rec + 4000, 0},
                      {"s_b", "SINGLE", rec + 4000, 0},
                      // a date without a time: neither recorded nor new
                      {"t_a", "three fields", rec + 10, 0},
                      {"t_b", "3 fields", rec + 20, 0},
                  });
  auto recorded = [&](const std::string& a, const std::string& b, long long size) {
    std::string l = settled_line(a, b, keyc, size);
    return l.substr(0, l.size() - 2) + "\n";  // the line as read, without its CR
  };
  const std::string l10 = recorded("a10", "b10", 3);
  const std::string l12 = recorded("a12", "b12", 11);
  const std::string single = "s_a s_b " + keyc + " 6\n";
  const std::string three = "t_a t_b " + keyc.substr(0, 10) + "\n";
  ASSERT_TRUE(write_file(dir / "pairs.txt", recorded("a9", "b9", 8) + recorded("a11", "b11", 10) +
                                                l10 + l12 + recorded("a7", "b7", 5) + single +
                                                three));
  auto crlf = [](std::string l) { return l.substr(0, l.size() - 1) + "\r\n"; };
  const std::string expected = settled_line("a9", "b9", stamp_text(rec + 1000), 12) +
                               settled_line("a11", "b11", stamp_text(rec + 1000), 14) + crlf(l10) +
                               crlf(l12) + settled_line("a7", "b7", stamp_text(rec + 3000), 5) +
                               settled_line("s_a", "s_b", stamp_text(rec + 4000), 6) + crlf(three);

  Screen prompt;
  EXPECT_EQ(full_run(twinfold({"pairs.txt"}), &prompt), 1);
  expect_error_rows(prompt, {{l10, "file B is older than the recorded time"},
                             {l12, "both files changed since the last run"},
                             {three, "not a pair line (a path with a space?)"}});
  EXPECT_TRUE(is_summary(prompt, 7, 2, 2, 3));
  EXPECT_EQ(read_file(dir / "pairs.txt"), expected);
  EXPECT_EQ(read_file(dir / "a9"), "nine, edited");
  expect_mtime(dir / "a9", rec + 1000, 0);
  EXPECT_EQ(read_file(dir / "b11"), "eleven, edited");
  expect_mtime(dir / "b11", rec + 1000, 0);
  EXPECT_EQ(read_file(dir / "b10"), "ten restored");
  EXPECT_EQ(read_file(dir / "a12"), "twelve here");
  EXPECT_EQ(read_file(dir / "b12"), "twelve there");
  EXPECT_EQ(read_file(dir / "t_b"), "3 fields");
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

// A small copy waits to be synced with others, but a later pair that names
// its target, under another name, is decided on the copy: in step with it,
// not copied again.
TEST_F(SyncTest, APairNamingAWaitingCopysTargetIsDecidedOnTheCopy) {
  ASSERT_TRUE(make_file(dir / "src", "the newer text", kBase + 100));
  ASSERT_TRUE(make_file(dir / "dst", "older", kBase));
  ASSERT_TRUE(make_file(dir / "twin", "the newer text", kBase + 100));
  ASSERT_TRUE(make_file(dir / "other_a", "x", kBase));
  ASSERT_TRUE(make_file(dir / "other_b", "x", kBase));
  ASSERT_TRUE(write_file(dir / "pairs.txt", "src dst\nother_a other_b\n./dst twin\n"));
  const Spawned r = spawn({TWINFOLD_BINARY, "--yes", "pairs.txt"}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "twinfold: 3 pairs: 1 copied, 2 in step, 0 not settled\n");
  EXPECT_EQ(read_file(dir / "dst"), "the newer text");
  EXPECT_EQ(read_file(dir / "pairs.txt"),
            settled_line("src", "dst", stamp_text(kBase + 100), 14) +
                settled_line("other_a", "other_b", stamp_text(kBase), 1) +
                settled_line("./dst", "twin", stamp_text(kBase + 100), 14));
  EXPECT_TRUE(temp_copies(dir.path()).empty());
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

}  // namespace
}  // namespace e2e
