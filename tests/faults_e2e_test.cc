// The run under faults: a file size limit on the work file or a copy, a
// source that cannot be read, and a hundred thousand lines within a few
// descriptors and a fixed memory. Afterwards the control file, every target
// and the terminal are whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/owned_fd.h"
#include "twinfold_e2e.h"

namespace e2e {
namespace {

// ---- A full disk and a source that cannot be read

// A pair of the run: its line, the file the copy goes to, what the source
// holds and what the target held before.
struct PairFiles {
  std::string line;
  std::string target;
  std::string source_content;
  std::string target_content;  // empty: no target before the run
};

struct DiskCase {
  const char* name;
  std::string setup;  // shell lines before the program: the fault
  std::vector<PairFiles> pairs;
  std::vector<bool> settled;  // by the faulty run, pair by pair
  bool replaced;              // the control file was replaced by the faulty run
  std::string row21;          // the report of a control file not replaced
};
void PrintTo(const DiskCase& c, std::ostream* os) {
  *os << c.name;
}

class DiskFaultTest : public TwinfoldTest, public ::testing::WithParamInterface<DiskCase> {
 protected:
  // The source of each pair is "NAME.src" beside its target "NAME.dst",
  // newer than the target; then lines of missing files, so that the work
  // file grows past a small limit. *control receives the control file.
  void make_pairs(std::string* control) {
    for (const PairFiles& p : GetParam().pairs) {
      const std::string source = p.target.substr(0, p.target.size() - 4) + ".src";
      ASSERT_TRUE(make_file(dir / source, p.source_content, kBase + 100));
      if (!p.target_content.empty()) {
        ASSERT_TRUE(make_file(dir / p.target, p.target_content, kBase));
      }
      *control += p.line + "\n";
    }
    for (int i = 0; i < 100; ++i) *control += "gone_a_" + std::to_string(i) + " gone_b\n";
    ASSERT_TRUE(write_file(dir / "pairs.txt", *control));
  }

  // After the faulty run a settled pair's target holds its source's bytes;
  // every other target is as it was, or still missing.
  void expect_targets_after_fault() const {
    const DiskCase& c = GetParam();
    for (size_t i = 0; i < c.pairs.size(); ++i) {
      const PairFiles& p = c.pairs[i];
      SCOPED_TRACE(p.line);
      if (c.settled[i]) {
        EXPECT_TRUE(same_bytes(read_file(dir / p.target), p.source_content));
      } else if (p.target_content.empty()) {
        EXPECT_FALSE(exists(dir / p.target));
      } else {
        EXPECT_EQ(read_file(dir / p.target), p.target_content);
        EXPECT_EQ(mtime_of(dir / p.target).tv_sec, kBase);
      }
    }
  }

  // The control file that the faulty run puts in place when it replaces it.
  std::string replaced_control() const {
    const DiskCase& c = GetParam();
    std::string want;
    for (size_t i = 0; i < c.pairs.size(); ++i) {
      const std::string& line = c.pairs[i].line;
      const size_t space = line.find(' ');
      want += c.settled[i] ? settled_line(line.substr(0, space), line.substr(space + 1),
                                          stamp_text(kBase + 100),
                                          static_cast<long long>(c.pairs[i].source_content.size()))
                           : line + "\r\n";
    }
    for (int i = 0; i < 100; ++i) want += "gone_a_" + std::to_string(i) + " gone_b\r\n";
    return want;
  }

  // Without the fault the next run settles every pair.
  void expect_next_run_settles() {
    Screen again;
    EXPECT_EQ(full_run(twinfold({"pairs.txt"}), &again), 1);
    EXPECT_TRUE(rows_blank(again, 21, 22));
    for (const PairFiles& p : GetParam().pairs) {
      EXPECT_TRUE(same_bytes(read_file(dir / p.target), p.source_content)) << p.target;
    }
    EXPECT_TRUE(temp_copies(dir.path()).empty());
  }
};

TEST_P(DiskFaultTest, FailedCopyOrWorkFileLosesNothingAndIsReported) {
  const DiskCase& c = GetParam();
  std::string control;
  ASSERT_NO_FATAL_FAILURE(make_pairs(&control));

  Launch l = twinfold({"pairs.txt"});
  l.setup = c.setup;
  auto s = start_at_prompt(l);
  Screen prompt;
  run_to_closing_prompt(*s, &prompt);
  if (c.replaced) {
    EXPECT_TRUE(rows_blank(prompt, 21, 22));
  } else {
    EXPECT_EQ(prompt.row(21), at(10, c.row21)) << prompt.dump();
    EXPECT_EQ(prompt.row(22),
              at(10, "pairs.txt is unchanged; rqx.rqx holds only part of the new lines."))
        << prompt.dump();
  }
  s->send_keys("Enter");
  EXPECT_EQ(s->exit_status(), c.replaced ? 1 : 2);
  EXPECT_EQ(s->stty_before(), s->stty_after());
  if (!c.replaced) {
    EXPECT_EQ(read_file(dir / "pairs.txt"), control);
  }
  EXPECT_TRUE(temp_copies(dir.path()).empty());
  expect_targets_after_fault();
  if (c.replaced) {
    EXPECT_EQ(read_file(dir / "pairs.txt"), replaced_control());
  }
  expect_next_run_settles();
}

const std::string k1MiB = pattern(1 << 20);

INSTANTIATE_TEST_SUITE_P(
    Limits, DiskFaultTest,
    ::testing::Values(
        // 32 KiB per file: the large copy fails, the small one and the work file fit.
        DiskCase{"copy_beyond_the_file_size_limit",
                 "ulimit -f 64",
                 {{"big.src big.dst", "big.dst", k1MiB, "older, shorter"},
                  {"new.src new.dst", "new.dst", k1MiB, ""},
                  {"small.src small.dst", "small.dst", "small source", "old"}},
                 {false, false, true},
                 true,
                 ""},
        // 1 KiB per file: the work file of 103 lines cannot be written whole.
        DiskCase{"work_file_beyond_the_file_size_limit",
                 "ulimit -f 2",
                 {{"small.src small.dst", "small.dst", "small source", "old"}},
                 {true},
                 false,
                 "Control file not replaced (writing rqx.rqx failed: File too large)."}),
    [](const auto& info) { return std::string(info.param.name); });

// Reading a process's own memory from offset 0 fails with EIO, and
// /proc/self/mem is a regular file: an honest source whose read fails.
using ReadErrorTest = TwinfoldTest;

TEST_F(ReadErrorTest, SourceWhoseReadFailsLeavesTheTargetAsItWas) {
  {
    const test_support::OwnedFd fd(open("/proc/self/mem", O_RDONLY | O_CLOEXEC));
    char byte;
    const bool fails = fd.is_open() && read(fd.get(), &byte, 1) < 0 && errno == EIO;
    struct stat st {};
    const bool regular = fd.is_open() && fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode);
    if (!fails || !regular) GTEST_SKIP() << "/proc/self/mem does not fail as expected here";
  }
  ASSERT_TRUE(make_file(dir / "old.txt", "the target's own content", kBase));
  // The source's stamp is the program's start: newer than old.txt, which it
  // would replace, and the only side of the pair that makes made.txt.
  const std::string control = "/proc/self/mem old.txt\n/proc/self/mem made.txt\n";
  ASSERT_TRUE(write_file(dir / "pairs.txt", control));
  Screen prompt;
  EXPECT_EQ(full_run(twinfold({"pairs.txt"}), &prompt), 1);
  EXPECT_EQ(prompt.row(15), at(10, "error with /proc/self/mem made.txt")) << prompt.dump();
  EXPECT_TRUE(is_summary(prompt, 2, 0, 0, 2));
  EXPECT_EQ(read_file(dir / "pairs.txt"), control);  // nothing settled: left as it was
  EXPECT_EQ(read_file(dir / "old.txt"), "the target's own content");
  EXPECT_EQ(mtime_of(dir / "old.txt").tv_sec, kBase);
  EXPECT_FALSE(exists(dir / "made.txt"));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"old.txt", "pairs.txt"}));
}

// ---- Many lines: a few descriptors and a memory that does not grow

// Long enough for the slowest of these runs on a loaded machine.
constexpr std::chrono::milliseconds kLongRun{60000};

class ManyLinesTest : public TwinfoldTest {
 protected:
  void SetUp() override {
    TwinfoldTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(make_file(dir / "eq_a", "one size", kBase));
    ASSERT_TRUE(make_file(dir / "eq_b", "another size", kBase));
    ASSERT_TRUE(make_file(dir / "src", "the source", kBase + 100));
    ASSERT_TRUE(make_file(dir / "same.txt", "in step", kBase + 200));
    ASSERT_EQ(mkdir((dir / "adir").c_str(), 0755), 0);
  }

  // n lines that cannot be settled, of kinds that open one file, two or
  // none; then a pair in step and a copy, which need descriptors of their own.
  // Writes it to name and returns the control file the run must leave.
  std::string write_lines(const std::string& name, int n) {
    static const char* const kUnsettled[] = {
        "gone_a_file_with_a_long_name gone_b_file_with_a_long_name",  // both missing
        "eq_a eq_b",  // same stamp, different sizes: both opened
        "src src/t",  // the copy's directory is a file: the source opened
        "adir src",   // a directory where the copy would go
    };
    std::string control;
    std::string expected;
    for (int i = 0; i < n; ++i) {
      const std::string line = kUnsettled[i % 4];
      control += line + "\n";
      expected += line + "\r\n";
    }
    control += "same.txt same.txt\nsrc made.txt\n";
    expected += settled_line("same.txt", "same.txt", stamp_text(kBase + 200), 7) +
                settled_line("src", "made.txt", stamp_text(kBase + 100), 10);
    EXPECT_TRUE(write_file(dir / name, control));
    return expected;
  }

  // A run over control within 16 descriptors (the standard streams, the
  // terminal, the control and work files, a pair and a copy). The peak
  // memory it used, read at the closing prompt, and its exit status.
  std::pair<long, int> measured_run(const std::string& control) {
    Launch l = twinfold({control});
    l.setup = "ulimit -n 16";
    auto s = start_at_prompt(l);
    const pid_t pid = s->program_pid();
    s->send_keys("Enter");
    Screen last;
    // The prompt at row 24, column 10; an error line of a long line may have
    // scrolled text around it.
    const auto prompted = [](const Screen& sc) {
      return sc.row(24).substr(std::min<size_t>(9, sc.row(24).size()), kClosingPrompt.size()) ==
                 kClosingPrompt &&
             sc.cursor_row == 24 && sc.cursor_col == 35;
    };
    EXPECT_TRUE(s->wait_for(prompted, &last, kLongRun)) << last.dump();
    EXPECT_TRUE(s->wait_raw_mode());
    const long peak = peak_memory_kib(pid);
    s->send_keys("Enter");
    return {peak, s->exit_status(kLongRun).value_or(-1)};
  }
};

TEST_F(ManyLinesTest, HundredThousandUnsettledLinesRunWithinSixteenDescriptors) {
  const std::string expected = write_lines("pairs.txt", 100000);
  EXPECT_EQ(measured_run("pairs.txt").second, 1);
  EXPECT_TRUE(same_bytes(read_file(dir / "pairs.txt"), expected));
  EXPECT_EQ(read_file(dir / "made.txt"), "the source");
  EXPECT_FALSE(exists(dir / "rqx.rqx"));
  EXPECT_TRUE(temp_copies(dir.path()).empty());
}

TEST_F(ManyLinesTest, PeakMemoryDoesNotGrowWithTheLinesOrTheirLength) {
  write_lines("short.txt", 1000);
  write_lines("long.txt", 100000);
  // One line of 100 KiB against one of 16 MiB, each after a pair in step:
  // a line too long for the record goes to the work file in blocks, never held whole.
  const std::string mega(16 << 20, 'm');
  ASSERT_TRUE(write_file(dir / "wide_short.txt",
                         "same.txt same.txt\n" + std::string(100 << 10, 'k') + "\n"));
  ASSERT_TRUE(write_file(dir / "wide_long.txt", "same.txt same.txt\n" + mega + "\n"));
  const struct {
    const char* small;
    const char* large;
  } cases[] = {{"short.txt", "long.txt"}, {"wide_short.txt", "wide_long.txt"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.large);
    const auto [small_peak, small_status] = measured_run(c.small);
    const auto [large_peak, large_status] = measured_run(c.large);
    EXPECT_EQ(small_status, 1);
    EXPECT_EQ(large_status, 1);
    ASSERT_GT(small_peak, 0);
    EXPECT_LE(large_peak, small_peak + 1024)
        << "peak memory " << small_peak << " KiB for " << c.small << ", " << large_peak
        << " KiB for " << c.large;
  }
  EXPECT_TRUE(
      same_bytes(read_file(dir / "wide_long.txt"),
                 settled_line("same.txt", "same.txt", stamp_text(kBase + 200), 7) + mega + "\r\n"));
}

// ---- How a run that ends badly says so away from the screen

// Without a terminal (cron), standard error says what the screen would: a
// control file not replaced, how far a stop got, a closed pipe, and lines
// that could not be written, which also make the status 2.
TEST_F(TwinfoldTest, EndsThatGoWrongAreToldOnStandardError) {
  const std::string bin = TWINFOLD_BINARY;
  const struct {
    const char* name;
    std::string pairs;
    mode_t mode;          // of the control file
    std::string command;  // for sh -c, in the test's directory
    int status;
    std::string err;
  } cases[] = {
      {"control file not replaced", "a.txt b.txt\n", 0444,
       "exec setpriv --reuid=65534 --regid=65534 --clear-groups " + bin +
           " --yes pairs.txt >/dev/null",
       2,
       "twinfold: control file not replaced (control file: Permission denied); pairs.txt is "
       "unchanged; the new lines are in rqx.rqx\n"
       "twinfold: 1 pair: 1 copied, 0 in step, 0 not settled\n"},
      {"stopped at the start screen", "a.txt b.txt\n", 0644,
       "mkfifo keys; " + bin +
           " pairs.txt <keys >/dev/null & exec 3>keys; sleep 0.5; kill -TERM $!; wait $!",
       143, "twinfold: stopped by SIGTERM at the start screen; nothing was changed\n"},
      {"closed pipe", "gone1 gone2\ngone3 gone4\n", 0644,
       "{ sleep 0.3; " + bin + " --yes pairs.txt; echo $? >rc; } | :; sleep 0.1; exit $(cat rc)",
       141,
       "twinfold: gone1 gone2: both files are missing\n"
       "twinfold: stopped by SIGPIPE (a pipe it wrote to was closed) after 1 pair; the control "
       "file was not replaced\n"
       "twinfold: 1 pair: 0 copied, 0 in step, 1 not settled\n"},
      {"error lines lost", "gone1 gone2\n", 0644, "exec " + bin + " --yes pairs.txt >/dev/full", 2,
       "twinfold: gone1 gone2: both files are missing\n"
       "twinfold: 1 pair: 0 copied, 0 in step, 1 not settled\n"
       "twinfold: lines could not be written to standard output: No space left on device\n"},
  };
  // Another user must reach the directory and may not write the control file.
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* name : {"rqx.rqx", "b.txt", "rc", "keys"}) unlink((dir / name).c_str());
    ASSERT_TRUE(write_file(dir / "a.txt", "A"));
    ASSERT_TRUE(write_file(dir / "pairs.txt", c.pairs, c.mode));
    const Spawned r = spawn({"sh", "-c", c.command}, {.cwd = dir.path()});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(read_file(dir / "pairs.txt"), c.pairs);
  }
}

}  // namespace
}  // namespace e2e
