// Runs on a share that faultfs mounts: a control file whose read fails in
// the middle of the run, copies on shares without rename flags or hard links.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "fault_mount.h"
#include "twinfold_e2e.h"

namespace e2e {
namespace {

// ---- The control file's read fails in the middle of the run

class ShareRunTest : public ShareTest {
 protected:
  void read_fails_mid_run(const std::vector<std::string>& extra_options);
  // twinfold --yes pairs.txt on the mount, without a terminal.
  test_support::Spawned run_yes_on_share() const {
    return test_support::spawn({TWINFOLD_BINARY, "--yes", "pairs.txt"}, {.cwd = mnt()});
  }
};

// A copy every 25 lines among pairs of missing files, some 30 000 bytes in all.
struct Copy {
  std::string target;
  std::string source_content;
  std::string old_content;
  bool before_fault;  // its whole line lies before the fault
};
struct MidRunFault {
  std::vector<Copy> copies;
  std::string control;
  std::string work;  // what the run records for the lines it reads whole
  long long read_whole = 0;
};

// Makes the sources and targets of the copies under share; *m receives the
// control file's text and what the run makes of it when no byte from
// fault_at on can be read.
void make_mid_run_fault(const std::string& share, size_t fault_at, MidRunFault* m) {
  for (int i = 0; i < 300; ++i) {
    std::string line;
    const std::string k = std::to_string(i);
    const bool copy = i % 25 == 3;
    if (copy) {
      Copy c{"t_" + k + ".dst", "source of pair " + k + "\n", "old " + k, false};
      ASSERT_TRUE(make_file(share + "/s_" + k + ".src", c.source_content, kBase + 100));
      ASSERT_TRUE(make_file(share + "/" + c.target, c.old_content, kBase));
      line = "s_" + k + ".src " + c.target;
      m->copies.push_back(c);
    } else {
      line = "missing_side_a_of_line_" + k + "_with_a_longer_name missing_side_b_of_line_" + k +
             "_with_a_longer_name";
    }
    m->control += line + "\n";
    if (m->control.size() > fault_at) continue;
    ++m->read_whole;
    if (copy) {
      m->copies.back().before_fault = true;
      m->work += settled_line("s_" + k + ".src", m->copies.back().target, stamp_text(kBase + 100),
                              static_cast<long long>(m->copies.back().source_content.size()));
    } else {
      m->work += line + "\r\n";
    }
  }
}

// The pairs before the fault were settled, none after it.
void expect_settled_before_the_fault(const std::string& share, const std::vector<Copy>& copies) {
  for (const Copy& c : copies) {
    SCOPED_TRACE(c.target);
    const std::string now = read_file(share + "/" + c.target);
    if (c.before_fault) {
      EXPECT_EQ(now, c.source_content);
    } else {
      EXPECT_EQ(now, c.old_content);
      EXPECT_EQ(mtime_of(share + "/" + c.target).tv_sec, kBase);
    }
  }
}

// A read of the control file that fails part way: the pairs before the
// fault are settled, the control file is kept byte for byte and rqx.rqx
// holds the lines read. extra_options are faultfs's beyond the fault.
void ShareRunTest::read_fails_mid_run(const std::vector<std::string>& extra_options) {
  constexpr size_t kFaultAt = 20000;  // no byte of pairs.txt from here on can be read
  MidRunFault m;
  ASSERT_NO_FATAL_FAILURE(make_mid_run_fault(share(), kFaultAt, &m));
  ASSERT_GT(m.control.size(), kFaultAt + 5000);
  ASSERT_TRUE(write_file(share() + "/pairs.txt", m.control));
  std::vector<std::string> options = {"--eio-after=" + std::to_string(kFaultAt),
                                      "--eio-name=pairs.txt"};
  options.insert(options.end(), extra_options.begin(), extra_options.end());
  ASSERT_NO_FATAL_FAILURE(mount_share(options));
  if (IsSkipped()) return;

  auto s = start_at_prompt(twinfold_on_share({"pairs.txt"}));
  Screen prompt;
  run_to_closing_prompt(*s, &prompt);
  long long copied = 0;
  for (const Copy& c : m.copies) copied += c.before_fault ? 1 : 0;
  ASSERT_GT(copied, 0);
  ASSERT_LT(copied, static_cast<long long>(m.copies.size()));
  EXPECT_TRUE(is_summary(prompt, m.read_whole, copied, 0, m.read_whole - copied));
  EXPECT_EQ(
      prompt.row(21),
      at(10, "Control file not replaced (reading it failed: " + std::string(strerror(EIO)) + ")."))
      << prompt.dump();
  EXPECT_EQ(prompt.row(22),
            at(10, "pairs.txt is unchanged; rqx.rqx holds only part of the new lines."))
      << prompt.dump();
  s->send_keys("Enter");
  EXPECT_EQ(s->exit_status(), 2);
  EXPECT_EQ(s->stty_before(), s->stty_after()) << "terminal mode not restored";

  unmount_share();
  EXPECT_TRUE(same_bytes(read_file(share() + "/pairs.txt"), m.control));
  EXPECT_TRUE(same_bytes(read_file(share() + "/rqx.rqx"), m.work));
  EXPECT_TRUE(temp_copies(share()).empty());
  expect_settled_before_the_fault(share(), m.copies);
}

TEST_F(ShareRunTest, ControlFileWhoseReadFailsMidRunIsKeptByteForByte) {
  read_fails_mid_run({});
}

// The same on a slow share, where the look-ahead reads the control file
// ahead of the run and meets the failed read some lines before the run does.
TEST_F(ShareRunTest, ControlFileWhoseReadFailsAheadOfTheRunIsKeptByteForByte) {
  read_fails_mid_run({"--latency-us=300"});
}

// ---- Copies where the share lacks renameat2's flags or hard links

struct ShareCase {
  const char* name;
  std::vector<std::string> options;
};
void PrintTo(const ShareCase& c, std::ostream* os) {
  *os << c.name;
}

class ShareCopyTest : public ShareTest, public ::testing::WithParamInterface<ShareCase> {};

TEST_P(ShareCopyTest, NewAndExistingTargetsAreCopiedWhole) {
  const std::string big = pattern(300000);
  ASSERT_TRUE(make_file(share() + "/new.src", big, kBase + 100));
  ASSERT_TRUE(make_file(share() + "/old.src", "the newer source", kBase + 100));
  ASSERT_TRUE(make_file(share() + "/old.dst", "the older target", kBase));
  ASSERT_TRUE(write_file(share() + "/pairs.txt", "new.src new.dst\nold.src old.dst\n"));
  ASSERT_NO_FATAL_FAILURE(mount_share(GetParam().options));
  if (IsSkipped()) return;

  Screen prompt;
  EXPECT_EQ(full_run(twinfold_on_share({"pairs.txt"}), &prompt), 0);
  EXPECT_TRUE(is_summary(prompt, 2, 2, 0, 0));
  EXPECT_TRUE(rows_blank(prompt, 21, 22));

  unmount_share();
  EXPECT_TRUE(same_bytes(read_file(share() + "/new.dst"), big));
  EXPECT_EQ(read_file(share() + "/old.dst"), "the newer source");
  for (const char* target : {"new.dst", "old.dst"}) {
    EXPECT_EQ(mtime_of(share() + "/" + target).tv_sec, kBase + 100) << target;
  }
  EXPECT_EQ(read_file(share() + "/pairs.txt"),
            settled_line("new.src", "new.dst", stamp_text(kBase + 100), 300000) +
                settled_line("old.src", "old.dst", stamp_text(kBase + 100), 16));
  EXPECT_EQ(names_in(share()),
            (std::vector<std::string>{"new.dst", "new.src", "old.dst", "old.src", "pairs.txt"}));
}

INSTANTIATE_TEST_SUITE_P(
    Shares, ShareCopyTest,
    ::testing::Values(ShareCase{"every_call", {}},
                      // A new target goes by a hard link, then by a rename after a check.
                      ShareCase{"no_rename_flags", {"--no-rename-flags"}},
                      ShareCase{"no_rename_flags_or_links", {"--no-rename-flags", "--no-links"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Look-ahead on a slow share

// On a share that answers each query a millisecond late, the pairs ahead are
// queried in the background; the results must still be those of inspecting
// in order: a pair that names a file an earlier pair's copy just wrote, under
// another name, is decided on the copy, not on what the file was before.
TEST_F(ShareRunTest, LookAheadDecidesAsInspectingInOrderWould) {
  constexpr int kInStep = 200;  // enough for the slow queries to be noticed
  std::string control;
  std::string settled;
  for (int i = 0; i < kInStep; ++i) {
    const std::string a = "p" + std::to_string(i) + ".a", b = "p" + std::to_string(i) + ".b";
    ASSERT_TRUE(make_file(share() + "/" + a, "same", kBase));
    ASSERT_TRUE(make_file(share() + "/" + b, "same", kBase));
    control += a + " " + b + "\n";
    settled += settled_line(a, b, stamp_text(kBase), 4);
  }
  // dst is older than src and is copied over; twin has src's bytes and time.
  ASSERT_TRUE(make_file(share() + "/src", "the newer text", kBase + 100));
  ASSERT_TRUE(make_file(share() + "/dst", "older", kBase));
  ASSERT_TRUE(make_file(share() + "/twin", "the newer text", kBase + 100));
  control += "src dst\n./dst twin\n";
  settled += settled_line("src", "dst", stamp_text(kBase + 100), 14) +
             settled_line("./dst", "twin", stamp_text(kBase + 100), 14);
  ASSERT_TRUE(write_file(share() + "/pairs.txt", control));
  // One copy: the last pair is in step with the copy, not copied again.
  ASSERT_NO_FATAL_FAILURE(run_on_slow_share(kInStep + 2, 1, kInStep + 1));
  if (IsSkipped()) return;
  EXPECT_EQ(read_file(share() + "/pairs.txt"), settled);
  EXPECT_EQ(read_file(share() + "/dst"), "the newer text");
  // The look-ahead was on: queries went to the share several at once.
  EXPECT_GT(std::atoi(read_file(stats()).c_str()), 1)
      << "most queries at once: " << read_file(stats());
}

// Copies among the pairs leave the look-ahead's other answers standing: the
// share is asked about each file about once, not again after every copy (a
// copy every twentieth pair, which dropping the whole window at each copy
// turns into a second round of queries for nearly every pair: 3 300 getattrs
// here against 2 300).
TEST_F(ShareRunTest, CopiesKeepTheLookAheadsOtherAnswers) {
  constexpr int kPairs = 400, kEvery = 20;
  std::string control;
  for (int i = 0; i < kPairs; ++i) {
    const std::string a = "q" + std::to_string(i) + ".a", b = "q" + std::to_string(i) + ".b";
    const bool copied = i % kEvery == kEvery - 1;
    ASSERT_TRUE(make_file(share() + "/" + a, "same", kBase + (copied ? 100 : 0)));
    ASSERT_TRUE(make_file(share() + "/" + b, "same", kBase));
    control += settled_line(a, b, stamp_text(kBase), 4);
  }
  ASSERT_TRUE(write_file(share() + "/pairs.txt", control));
  ASSERT_NO_FATAL_FAILURE(run_on_slow_share(kPairs, kPairs / kEvery, kPairs - kPairs / kEvery));
  if (IsSkipped()) return;
  // With the caches off, a status query reaches faultfs as two getattrs (the
  // directory's and the file's): four a pair, and some 35 for each copy's
  // writes and checks.
  const std::string counts = read_file(stats());
  const long getattrs = std::atol(counts.c_str() + counts.find(' '));
  EXPECT_LT(getattrs, 4 * kPairs + 48 * (kPairs / kEvery)) << "most at once, all: " << counts;
}

// ---- A batch of small copies whose commit fails

// A small copy waits in the batch until a line too long to be a pair comes;
// its commit fails there (the share refuses the rename). Both lines are
// reported whole, in order, and both are kept as read.
TEST_F(ShareRunTest, FailedBatchCommitBeforeAnOverlongLineLosesNeitherReport) {
  ASSERT_TRUE(make_file(share() + "/s1.src", "the newer text", kBase + 100));
  ASSERT_TRUE(make_file(share() + "/t1.dst", "older", kBase));
  const std::string overlong = std::string(9000, 'L') + " " + std::string(10, 'R');
  const std::string control = "s1.src t1.dst\n" + overlong + "\n";
  ASSERT_TRUE(write_file(share() + "/pairs.txt", control));
  ASSERT_NO_FATAL_FAILURE(mount_share({"--rename-fails=t1.dst"}));
  if (IsSkipped()) return;

  const test_support::Spawned r = run_yes_on_share();
  EXPECT_EQ(r.status, 1) << r.err;
  // Each error line holds its line as read, line feed included, then " \n".
  EXPECT_EQ(r.out, "error with s1.src t1.dst\n \nerror with " + overlong + "\n \n");
  EXPECT_EQ(r.err.rfind("twinfold: s1.src t1.dst: cannot write B: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(": the line is too long to be a pair\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("twinfold: 2 pairs: 0 copied, 0 in step, 2 not settled\n"),
            std::string::npos)
      << r.err;
  unmount_share();
  EXPECT_EQ(read_file(share() + "/t1.dst"), "older");
  EXPECT_TRUE(same_bytes(read_file(share() + "/pairs.txt"), control));
  EXPECT_TRUE(temp_copies(share()).empty());
}

// ---- A directory whose sync fails after its copies were renamed

// The batches' directory syncs wait for the end of the run; the sync of bad/
// fails there. Both copies into bad/ (a new file and one over a file) keep
// their lines as read and are reported; the copies into good/ keep their
// settled lines, and the pair kept for the end of the pass after them, whose
// copy fails (the share refuses its rename), gets its line back in its place.
TEST_F(ShareRunTest, FailedDirectorySyncPutsItsCopiesLinesBackAsRead) {
  for (const char* d : {"src", "good", "bad", "gone"}) {
    ASSERT_EQ(mkdir((share() + "/" + d).c_str(), 0755), 0);
  }
  for (const char* name : {"1", "2", "3", "k", "5"}) {
    ASSERT_TRUE(make_file(share() + "/src/" + name, std::string("new ") + name, kBase + 100));
  }
  ASSERT_TRUE(make_file(share() + "/bad/3", "old", kBase));
  const std::string stamp = stamp_text(kBase + 100);
  const std::string kept = settled_line("src/k", "gone/k", stamp, 5);
  const std::string control =
      "src/1 good/1\r\nsrc/2 bad/2\r\nsrc/3 bad/3\r\n" + kept + "src/5 good/5\r\n";
  ASSERT_TRUE(write_file(share() + "/pairs.txt", control));
  ASSERT_NO_FATAL_FAILURE(mount_share({"--fsyncdir-fails=bad", "--rename-fails=k"}));
  if (IsSkipped()) return;

  const test_support::Spawned r = run_yes_on_share();
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("twinfold: src/2 bad/2: cannot write B: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("twinfold: src/3 bad/3: cannot write B: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("twinfold: 5 pairs: 2 copied, 0 in step, 3 not settled\n"),
            std::string::npos)
      << r.err;
  unmount_share();
  EXPECT_TRUE(
      same_bytes(read_file(share() + "/pairs.txt"), settled_line("src/1", "good/1", stamp, 5) +
                                                        "src/2 bad/2\r\nsrc/3 bad/3\r\n" + kept +
                                                        settled_line("src/5", "good/5", stamp, 5)));
  EXPECT_FALSE(exists(share() + "/gone/k"));
  EXPECT_EQ(read_file(share() + "/bad/3"), "new 3");  // renamed before its sync failed
  EXPECT_TRUE(temp_copies(share() + "/bad").empty());
}

// ---- A share's attribute cache

// Another client edits the target while this machine still has its old
// status cached (attr_timeout of 30 s): inspection and the plan see the old
// file, but the check before the rename opens the target and asks the share
// itself, so the edit is not overwritten.
TEST_F(ShareRunTest, AnEditHiddenByTheAttributeCacheIsNotOverwritten) {
  ASSERT_TRUE(make_file(share() + "/src", "the newer source", kBase + 100));
  ASSERT_TRUE(make_file(share() + "/dst", "older", kBase));
  ASSERT_TRUE(write_file(share() + "/pairs.txt", "src dst\n"));
  ASSERT_NO_FATAL_FAILURE(mount_share({"-o", "attr_timeout=30,entry_timeout=30"}));
  if (IsSkipped()) return;
  ASSERT_EQ(stat_of(mnt() + "/dst").st_size, 5);  // now in the cache
  const std::string edit = "the other client's edit";
  ASSERT_TRUE(write_file(share() + "/dst", edit));
  ASSERT_EQ(stat_of(mnt() + "/dst").st_size, 5) << "the cache does not hide the edit";

  const test_support::Spawned r = run_yes_on_share();
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err.rfind("twinfold: src dst: B changed during the copy\n", 0), 0u) << r.err;
  unmount_share();
  EXPECT_EQ(read_file(share() + "/dst"), edit);
  EXPECT_EQ(read_file(share() + "/pairs.txt"), "src dst\n");
  EXPECT_TRUE(temp_copies(share()).empty());
}

}  // namespace
}  // namespace e2e
