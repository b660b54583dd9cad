// Whole runs over real files that settle pairs: which way each pair is
// copied, what the copy and the rewritten control file hold, the recorded
// stamp that decides which file changed, and a second run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sync_e2e.h"

namespace e2e {
namespace {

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
// Line ends, a Ctrl-Z and a NUL: a copy moves bytes, not text.
const std::string kBinary = std::string("new\r\ncontent\x1a") + '\0' + "tail\n\r";
// Sparse files over 4 GiB, in step: recorded with their true size.
constexpr long long kBig = 5LL << 30;
// The files of the new pairs, the control file left out.
const std::vector<std::string> kNewPairFiles = {"a1.txt",     "b1.txt", "a2.txt", "b2.txt",
                                                "sub/a3.txt", "b3.txt", "a4.txt", "sub/b4.txt",
                                                "a5.txt",     "b5.txt"};

// Makes the files and the control file of the new pairs, same5 the even
// second of a5.txt; *expected receives the control file the run leaves.
void make_new_pairs(const TempDir& dir, time_t same5, std::string* expected) {
  ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
  make_files(dir, {
                      {"a1.txt", "old one\n", kBase, 0},
                      {"b1.txt", kBinary, kBase + 100, 500000000},
                      {"a2.txt", pattern(16385), kBase + 200, 123},
                      {"b2.txt", "stale", kBase + 50, 0},
                      {"b3.txt", "", kBase + 301, 0},
                      {"a4.txt", pattern(16384), kBase + 401, 7},
                      {"a5.txt", "same size", same5, 1},
                      {"b5.txt", "SAME SIZE", same5 + 1, 999999999},
                      {"same.txt", "x", kBase + 600, 0},
                  });
  for (const char* name : {"big_a", "big_b"}) {
    ASSERT_TRUE(make_sparse(dir / name, kBig, kBase + 700)) << name;
  }
  ASSERT_TRUE(write_file(dir / "pairs.txt",
                         "a1.txt b1.txt\n"
                         "a2.txt    b2.txt\r\n"
                         "sub/a3.txt b3.txt\n"
                         "a4.txt sub/b4.txt  \n"
                         "a5.txt b5.txt\n"
                         "same.txt same.txt\n"
                         "big_a big_b"));
  *expected = settled_line("a1.txt", "b1.txt", stamp_text(kBase + 100),
                           static_cast<long long>(kBinary.size())) +
              settled_line("a2.txt", "b2.txt", stamp_text(kBase + 200), 16385) +
              settled_line("sub/a3.txt", "b3.txt", stamp_text(kBase + 301), 0) +
              settled_line("a4.txt", "sub/b4.txt", stamp_text(kBase + 401), 16384) +
              settled_line("a5.txt", "b5.txt", stamp_text(same5), 9) +
              settled_line("same.txt", "same.txt", stamp_text(kBase + 600), 1) +
              settled_line("big_a", "big_b", stamp_text(kBase + 700), kBig);
}

// The files after the first run over the new pairs.
void expect_new_pairs_settled(const TempDir& dir, time_t same5) {
  // A: file A rewritten from file B; B: the other way; a missing file made.
  // Each copy carries its source's exact time.
  EXPECT_EQ(read_file(dir / "a1.txt"), kBinary);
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
}

TEST_F(SyncTest, NewPairsAreSettledAndThenFoundInStep) {
  const time_t same5 = even_seconds(kBase + 500);
  std::string expected;
  ASSERT_NO_FATAL_FAILURE(make_new_pairs(dir, same5, &expected));

  Screen prompt;
  EXPECT_EQ(full_run(twinfold({"pairs.txt"}), &prompt), 0);
  expect_error_rows(prompt, {});
  EXPECT_TRUE(is_summary(prompt, 7, 4, 3, 0));
  EXPECT_EQ(read_file(dir / "pairs.txt"), expected);
  expect_new_pairs_settled(dir, same5);

  // The second run finds every pair in step: same bytes, no file touched.
  auto before = identities(dir, kNewPairFiles);
  EXPECT_EQ(full_run(twinfold({"pairs.txt"}), &prompt), 0);
  expect_error_rows(prompt, {});
  EXPECT_TRUE(is_summary(prompt, 7, 0, 7, 0));
  EXPECT_EQ(read_file(dir / "pairs.txt"), expected);
  auto after = identities(dir, kNewPairFiles);
  for (const auto& p : kNewPairFiles) {
    EXPECT_EQ(after[p].first, before[p].first) << p << " was rewritten";
    EXPECT_EQ(after[p].second.tv_sec, before[p].second.tv_sec) << p;
    EXPECT_EQ(after[p].second.tv_nsec, before[p].second.tv_nsec) << p;
  }
}

// The files of RecordedStampDecidesWhichFileChanged, around the recorded stamp rec.
void make_recorded_stamp_files(const test_support::TempDir& dir, time_t rec) {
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
                      // A edited keeping its time (touch -r), B later: both changed
                      {"a13", "thirteen, edited", rec, 0},
                      {"b13", "thirteen", rec + 1000, 0},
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
}

TEST_F(SyncTest, RecordedStampDecidesWhichFileChanged) {
  const time_t rec = even_seconds(1600000000);
  const std::string keyc = stamp_text(rec);
  make_recorded_stamp_files(dir, rec);
  auto recorded = [&](const std::string& a, const std::string& b, long long size) {
    std::string l = settled_line(a, b, keyc, size);
    return l.substr(0, l.size() - 2) + "\n";  // the line as read, without its CR
  };
  const std::string l10 = recorded("a10", "b10", -1);  // a size not known: times decide
  const std::string l13 = recorded("a13", "b13", 8);
  const std::string l12 = recorded("a12", "b12", 11);
  const std::string single = "s_a s_b " + keyc + " 6\n";
  const std::string three = "t_a t_b " + keyc.substr(0, 10) + "\n";
  ASSERT_TRUE(write_file(dir / "pairs.txt", recorded("a9", "b9", 8) + recorded("a11", "b11", 10) +
                                                l10 + l12 + l13 + recorded("a7", "b7", 5) + single +
                                                three));
  auto crlf = [](std::string l) { return l.substr(0, l.size() - 1) + "\r\n"; };
  const std::string expected = settled_line("a9", "b9", stamp_text(rec + 1000), 12) +
                               settled_line("a11", "b11", stamp_text(rec + 1000), 14) + crlf(l10) +
                               crlf(l12) + crlf(l13) +
                               settled_line("a7", "b7", stamp_text(rec + 3000), 5) +
                               settled_line("s_a", "s_b", stamp_text(rec + 4000), 6) + crlf(three);

  Screen prompt;
  EXPECT_EQ(full_run(twinfold({"pairs.txt"}), &prompt), 1);
  expect_error_rows(prompt, {{l10, "file B is older than the recorded time"},
                             {l12, "both files changed since the last run"},
                             {three, "not a pair line (a path with a space?)"}});
  EXPECT_TRUE(is_summary(prompt, 8, 2, 2, 4));
  EXPECT_EQ(read_file(dir / "pairs.txt"), expected);
  EXPECT_EQ(read_file(dir / "a9"), "nine, edited");
  expect_mtime(dir / "a9", rec + 1000, 0);
  EXPECT_EQ(read_file(dir / "b11"), "eleven, edited");
  expect_mtime(dir / "b11", rec + 1000, 0);
  EXPECT_EQ(read_file(dir / "b10"), "ten restored");
  EXPECT_EQ(read_file(dir / "a12"), "twelve here");
  EXPECT_EQ(read_file(dir / "b12"), "twelve there");
  EXPECT_EQ(read_file(dir / "a13"), "thirteen, edited");
  EXPECT_EQ(read_file(dir / "t_b"), "3 fields");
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

// A rename replaces one name of a hard-linked target; its other names keep
// the old content, and standard error says so, batched copy or not.
TEST_F(SyncTest, AHardLinkedTargetsOtherNamesAreSaid) {
  const struct {
    const char* name;
    std::vector<std::string> options;
    std::vector<std::string> links;  // other names of the target dst
    std::string said;                // on standard error before the summary
  } cases[] = {
      {"one name", {}, {}, ""},
      {"one other link, batched",
       {},
       {"dst2"},
       "twinfold: dst had 1 other link, which keeps the old content\n"},
      {"two other links, verbose",
       {"--verbose"},
       {"dst2", "dst3"},
       "twinfold: copied src over dst\n"
       "twinfold: dst had 2 other links, which keep the old content\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    ASSERT_TRUE(make_file(d / "src", "the newer text", kBase + 100));
    ASSERT_TRUE(make_file(d / "dst", "older", kBase));
    for (const std::string& l : c.links) ASSERT_EQ(link((d / "dst").c_str(), (d / l).c_str()), 0);
    ASSERT_TRUE(write_file(d / "pairs.txt", "src dst\n"));
    std::vector<std::string> argv = {TWINFOLD_BINARY, "--yes"};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.push_back("pairs.txt");
    const Spawned r = spawn(argv, {.cwd = d.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, c.said + "twinfold: 1 pair: 1 copied, 0 in step, 0 not settled\n");
    EXPECT_EQ(read_file(d / "dst"), "the newer text");
    for (const std::string& l : c.links) EXPECT_EQ(read_file(d / l), "older") << l;
  }
}

// A recorded size of -1 (a length not known) and a stamp without a size name
// a pair like any: the recorded stamp decides, the size is not compared.
TEST_F(SyncTest, AStampWithoutAKnownSizeIsARecordedPair) {
  make_files(dir, {
                      {"c", "old c", kBase, 0},
                      {"d", "edited d", kBase + 50, 0},
                      {"e", "e, edited", kBase + 200, 0},
                      {"f", "old f", kBase, 0},
                  });
  ASSERT_TRUE(write_file(dir / "pairs.txt", "c d " + stamp_text(kBase) + " -1\n" + "e f " +
                                                stamp_text(kBase) + "  \n"));
  const Spawned r = spawn({TWINFOLD_BINARY, "--yes", "pairs.txt"}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "twinfold: 2 pairs: 2 copied, 0 in step, 0 not settled\n");
  EXPECT_EQ(read_file(dir / "c"), "edited d");
  EXPECT_EQ(read_file(dir / "f"), "e, edited");
  EXPECT_EQ(read_file(dir / "pairs.txt"), settled_line("c", "d", stamp_text(kBase + 50), 8) +
                                              settled_line("e", "f", stamp_text(kBase + 200), 9));
}

// A control file as editors elsewhere save it: a UTF-8 byte-order mark first
// and tabs between the fields. The real files are settled (no "<mark>a" or
// "d<tab>" is made), the mark begins the new control file, and a line not
// settled keeps its tabs.
TEST_F(SyncTest, AByteOrderMarkAndTabsNameTheRealFiles) {
  make_files(dir, {
                      {"a", "newer a", kBase + 100, 0},
                      {"b", "old", kBase, 0},
                      {"c", "newer c", kBase + 100, 0},
                      {"d", "old", kBase, 0},
                      {"e", "same", kBase + 200, 0},
                      {"f", "same", kBase + 200, 0},
                  });
  const std::string bom = "\xEF\xBB\xBF";
  ASSERT_TRUE(write_file(dir / "pairs.txt", bom + "a b\r\n" + "c d\t\n" + "e\tf \t" +
                                                stamp_text(kBase) + "\t4\t\n" + "gone1\tgone2\n"));
  const Spawned r = spawn({TWINFOLD_BINARY, "--yes", "pairs.txt"}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err,
            "twinfold: gone1 gone2: both files are missing\n"
            "twinfold: 4 pairs: 2 copied, 1 in step, 1 not settled\n");
  EXPECT_EQ(read_file(dir / "b"), "newer a");
  EXPECT_EQ(read_file(dir / "d"), "newer c");
  EXPECT_EQ(read_file(dir / "pairs.txt"), bom + settled_line("a", "b", stamp_text(kBase + 100), 7) +
                                              settled_line("c", "d", stamp_text(kBase + 100), 7) +
                                              settled_line("e", "f", stamp_text(kBase + 200), 4) +
                                              "gone1\tgone2\r\n");
  EXPECT_EQ(names_in(dir.path()),
            (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "pairs.txt"}));
}

// Comments and blank lines are carried into the new control file as they
// were read, in their places among held copies, and are neither pairs nor
// failures: no error line, not counted, the status unchanged. A comment that
// names files ("# old new") copies nothing.
TEST_F(SyncTest, CommentsAndBlankLinesAreCarriedAsRead) {
  make_files(dir, {
                      {"a", "newer a", kBase + 100, 0},
                      {"b", "old", kBase, 0},
                      {"c", "same", kBase, 0},
                      {"d", "same", kBase, 0},
                      {"old", "old", kBase, 0},
                      {"new", "newer", kBase + 100, 0},
                  });
  const std::string bom = "\xEF\xBB\xBF";
  ASSERT_TRUE(write_file(dir / "pairs.txt", bom + "# pairs\n" + "a b\n" + "\n" + " \t\r\n" +
                                                "\t# old new\n" + "c d\n" + "#old new"));
  const Spawned r = spawn({TWINFOLD_BINARY, "--yes", "pairs.txt"}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "twinfold: 2 pairs: 1 copied, 1 in step, 0 not settled\n");
  EXPECT_EQ(r.out.find("error"), std::string::npos) << r.out;
  EXPECT_EQ(read_file(dir / "b"), "newer a");
  EXPECT_EQ(read_file(dir / "old"), "old");
  EXPECT_EQ(names_in(dir.path()),
            (std::vector<std::string>{"a", "b", "c", "d", "new", "old", "pairs.txt"}));
  EXPECT_EQ(read_file(dir / "pairs.txt"),
            bom + "# pairs\r\n" + settled_line("a", "b", stamp_text(kBase + 100), 7) + "\r\n" +
                " \t\r\n" + "\t# old new\r\n" + settled_line("c", "d", stamp_text(kBase), 4) +
                "#old new");
}

// Names with blanks, tabs, line feeds, a leading '#' and backslashes, as the
// control file writes them: the real files are settled, and the settled
// lines keep the escapes; a backslash that is no escape is a byte.
TEST_F(SyncTest, EscapedNamesNameTheRealFiles) {
  make_files(dir, {
                      {"my file.txt", "newer", kBase + 100, 0},
                      {"line\nfeed", "feed", kBase + 100, 0},
                      {"x\\040y", "backslash", kBase + 100, 0},
                      {"C:\\TEXT", "dos", kBase + 100, 0},
                  });
  const std::string lines[][2] = {
      {"my\\040file.txt", "copy\\011tab"},
      {"line\\012feed", "\\043hash"},
      {"x\\134040y", "plain"},
      {"C:\\TEXT", "b\\x"},
  };
  std::string control;
  for (const auto& l : lines) control += l[0] + " " + l[1] + "\n";
  ASSERT_TRUE(write_file(dir / "pairs.txt", control));
  const Spawned r = spawn({TWINFOLD_BINARY, "--yes", "pairs.txt"}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "twinfold: 4 pairs: 4 copied, 0 in step, 0 not settled\n");
  EXPECT_EQ(read_file(dir / "copy\ttab"), "newer");
  EXPECT_EQ(read_file(dir / "#hash"), "feed");
  EXPECT_EQ(read_file(dir / "plain"), "backslash");
  EXPECT_EQ(read_file(dir / "b\\x"), "dos");
  const long long sizes[] = {5, 4, 9, 3};
  std::string expected;
  for (int i = 0; i < 4; ++i)
    expected += settled_line(lines[i][0], lines[i][1], stamp_text(kBase + 100), sizes[i]);
  EXPECT_EQ(read_file(dir / "pairs.txt"), expected);
}

}  // namespace
}  // namespace e2e
