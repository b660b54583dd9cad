// The run under faults: stopped by a signal during a copy or between pairs,
// a file size limit on the work file or a copy, a source that cannot be read,
// and a hundred thousand lines within a few descriptors and a fixed memory.
// Afterwards the control file, every target and the terminal are whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "twinfold_e2e.h"

namespace e2e {
namespace {

constexpr time_t kBase = 1700000001;  // an odd second: copies are stamped to the even one below
constexpr std::string_view kTempTag = ".twinfold-";

std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

// Copies in progress in dir: files whose names carry the temporary tag.
std::vector<std::string> temp_copies(const std::string& dir) {
  std::vector<std::string> found;
  for (const std::string& n : names_in(dir)) {
    if (n.find(kTempTag) != std::string::npos) found.push_back(n);
  }
  return found;
}

// The name a copy to target_base is written under: ".NAME.twinfold-" and six characters.
bool is_temp_name_for(const std::string& name, const std::string& target_base) {
  const std::string head = "." + target_base + std::string(kTempTag);
  return name.size() == head.size() + 6 && name.compare(0, head.size(), head) == 0;
}

bool make_file(const std::string& path, std::string_view content, time_t mtime) {
  return write_file(path, content) && set_mtime(path, mtime);
}

bool make_sparse(const std::string& path, off_t size, time_t mtime) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool sized = ftruncate(fd, size) == 0;
  return close(fd) == 0 && sized && set_mtime(path, mtime);
}

// Polls dir about every millisecond until a copy to target_base is in progress in it.
bool wait_for_temp_copy(const std::string& dir, const std::string& target_base,
                        std::chrono::milliseconds timeout = kWait) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    for (const std::string& n : temp_copies(dir)) {
      if (is_temp_name_for(n, target_base)) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

std::string signal_name(int signo) {
  const char* abbrev = sigabbrev_np(signo);
  return abbrev != nullptr ? std::string("SIG") + abbrev : "signal" + std::to_string(signo);
}

// ---- Stopped by a signal

enum class Moment { kDuringCopy, kBetweenPairs };

struct StopCase {
  int signo;  // SIGINT and SIGQUIT are typed in the pane (Ctrl-C, Ctrl-\), the others are sent
  Moment moment;
};
void PrintTo(const StopCase& c, std::ostream* os) {
  *os << signal_name(c.signo)
      << (c.moment == Moment::kDuringCopy ? " during a copy" : " between pairs");
}

class StopTest : public TwinfoldTest, public ::testing::WithParamInterface<StopCase> {
 protected:
  void stop(TmuxSession& s, pid_t pid) {
    if (GetParam().signo == SIGINT) {
      s.send_keys("C-c");  // the terminal's own interrupt: signals stay on during a run
    } else if (GetParam().signo == SIGQUIT) {
      s.send_keys("C-\\");  // and its quit character
    } else {
      ASSERT_EQ(kill(pid, GetParam().signo), 0);
    }
  }

  // What every stop leaves: the exit status, the terminal's mode, the report
  // on row 22, and the control file byte for byte.
  void expect_stopped(TmuxSession& s, const std::string& control) {
    const int signo = GetParam().signo;
    EXPECT_EQ(s.exit_status(), 128 + signo);
    EXPECT_TRUE(same_bytes(read_file(dir / "pairs.txt"), control)) << "the control file changed";
    if (signo == SIGKILL) return;  // nothing can restore the terminal after SIGKILL
    EXPECT_EQ(s.stty_before(), s.stty_after()) << "terminal mode not restored";
    const std::string report = "Stopped by signal " + std::to_string(signo) + " (" +
                               strsignal(signo) + "): pairs.txt is unchanged.";
    Screen seen = s.screen();
    EXPECT_EQ(seen.row(22), at(10, report)) << seen.dump();
    EXPECT_EQ(seen.row(23), at(10, "rqx.rqx holds only part of the new lines.")) << seen.dump();
  }
};

TEST_P(StopTest, ControlFileAndTargetsComeOutWhole) {
  const StopCase& c = GetParam();
  std::string control;
  // Targets and the two contents each may hold afterwards.
  struct Target {
    std::string path;
    std::string old_content;
    std::string new_content;
  };
  std::vector<Target> targets;

  if (c.moment == Moment::kDuringCopy) {
    // A pair settled before the long copy, the long copy, and a pair after it.
    ASSERT_TRUE(make_file(dir / "first.src", "first source", kBase + 100));
    ASSERT_TRUE(make_file(dir / "big.dst", "the target's own content\n", kBase));
    ASSERT_TRUE(make_sparse(dir / "big.src", off_t{4} << 30, kBase + 100));
    ASSERT_TRUE(make_file(dir / "last.src", "last source", kBase + 100));
    control = "first.src first.dst\nbig.src big.dst\nlast.src last.dst\n";
  } else {
    // Pairs of missing files, with a pair to copy every 1000 lines.
    for (int i = 0; i < 300000; ++i) {
      if (i % 1000 == 0) {
        const std::string k = std::to_string(i / 1000);
        Target t{dir / ("t_" + k), "old " + k, "new content " + k};
        ASSERT_TRUE(make_file(dir / ("s_" + k), t.new_content, kBase + 100));
        ASSERT_TRUE(make_file(t.path, t.old_content, kBase));
        targets.push_back(t);
        control += "s_" + k + " t_" + k + "\n";
      } else {
        control += "m_" + std::to_string(i) + " n_" + std::to_string(i) + "\n";
      }
    }
  }
  ASSERT_TRUE(write_file(dir / "pairs.txt", control));

  auto s = start_at_prompt(twinfold({"pairs.txt"}));
  const pid_t pid = s->program_pid();
  ASSERT_GT(pid, 0);
  s->send_keys("Enter");
  if (c.moment == Moment::kDuringCopy) {
    ASSERT_TRUE(wait_for_temp_copy(dir.path(), "big.dst")) << "the copy never began\n"
                                                           << s->screen().dump();
  } else {
    // Some pairs done, most still to come.
    Screen seen;
    ASSERT_TRUE(s->wait_for(
        [](const Screen& sc) {
          const std::string& r = sc.row(6);
          return r.starts_with("m_") && std::atol(r.c_str() + 2) >= 5000;
        },
        &seen))
        << seen.dump();
  }
  stop(*s, pid);
  expect_stopped(*s, control);

  const std::vector<std::string> left = temp_copies(dir.path());
  if (c.signo == SIGKILL) {
    // A copy killed in its course stays behind under a name that says what it is.
    if (c.moment == Moment::kDuringCopy) {
      EXPECT_EQ(left.size(), 1u);
    } else {
      EXPECT_LE(left.size(), 1u);
    }
    std::vector<std::string> bases = {"big.dst"};
    for (const Target& t : targets) bases.push_back(t.path.substr(dir.path().size() + 1));
    for (const std::string& n : left) {
      bool named = false;
      for (const std::string& b : bases) named = named || is_temp_name_for(n, b);
      EXPECT_TRUE(named) << n;
    }
  } else {
    EXPECT_TRUE(left.empty()) << left.front();
  }

  if (c.moment == Moment::kDuringCopy) {
    EXPECT_EQ(read_file(dir / "first.dst"), "first source");
    const struct stat big = stat_of(dir / "big.dst");
    EXPECT_EQ(big.st_size, 25) << "the copy was not abandoned";
    if (big.st_size == 25) {
      EXPECT_EQ(read_file(dir / "big.dst"), "the target's own content\n");
    }
    EXPECT_EQ(big.st_mtim.tv_sec, kBase);
    EXPECT_FALSE(exists(dir / "last.dst")) << "the run went on after the stop";
  } else {
    int copied = 0;
    int kept = 0;
    for (const Target& t : targets) {
      const std::string now = read_file(t.path);
      if (now == t.new_content) ++copied;
      if (now == t.old_content) ++kept;
      EXPECT_TRUE(now == t.old_content || now == t.new_content)
          << t.path << " holds \"" << now << "\"";
    }
    EXPECT_GE(copied, 5) << "the pairs before the stop were settled";
    EXPECT_GE(kept, 1) << "the run went on to the end";
    // The pair on the progress rows is where the run stopped: soon after the
    // signal. (After SIGKILL the shell's own report may stand there.)
    if (c.signo == SIGKILL) return;
    Screen seen = s->screen();
    const std::string& last = seen.row(6);
    EXPECT_TRUE(last.starts_with("m_") || last.starts_with("s_")) << seen.dump();
    EXPECT_LT(std::atol(last.c_str() + 2), last.starts_with("m_") ? 150000 : 150) << seen.dump();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, StopTest,
    ::testing::Values(
        StopCase{SIGINT, Moment::kDuringCopy}, StopCase{SIGTERM, Moment::kDuringCopy},
        StopCase{SIGHUP, Moment::kDuringCopy}, StopCase{SIGKILL, Moment::kDuringCopy},
        StopCase{SIGQUIT, Moment::kDuringCopy}, StopCase{SIGUSR1, Moment::kDuringCopy},
        StopCase{SIGUSR2, Moment::kDuringCopy}, StopCase{SIGALRM, Moment::kDuringCopy},
        StopCase{SIGVTALRM, Moment::kDuringCopy}, StopCase{SIGPROF, Moment::kDuringCopy},
        StopCase{SIGXCPU, Moment::kDuringCopy}, StopCase{SIGPIPE, Moment::kDuringCopy},
        StopCase{SIGINT, Moment::kBetweenPairs}, StopCase{SIGTERM, Moment::kBetweenPairs},
        StopCase{SIGQUIT, Moment::kBetweenPairs}, StopCase{SIGKILL, Moment::kBetweenPairs}),
    [](const auto& info) {
      return signal_name(info.param.signo) +
             (info.param.moment == Moment::kDuringCopy ? "_DuringCopy" : "_BetweenPairs");
    });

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

class DiskFaultTest : public TwinfoldTest, public ::testing::WithParamInterface<DiskCase> {};

// The source of each pair is "NAME.src" beside its target "NAME.dst", newer
// than the target; the last run without the fault settles every pair.
TEST_P(DiskFaultTest, FailedCopyOrWorkFileLosesNothingAndIsReported) {
  const DiskCase& c = GetParam();
  std::string control;
  for (const PairFiles& p : c.pairs) {
    const std::string source = p.target.substr(0, p.target.size() - 4) + ".src";
    ASSERT_TRUE(make_file(dir / source, p.source_content, kBase + 100));
    if (!p.target_content.empty()) {
      ASSERT_TRUE(make_file(dir / p.target, p.target_content, kBase));
    }
    control += p.line + "\n";
  }
  // Lines of missing files after the pairs, so that the work file grows past a small limit.
  for (int i = 0; i < 100; ++i) control += "gone_a_" + std::to_string(i) + " gone_b\n";
  ASSERT_TRUE(write_file(dir / "pairs.txt", control));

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
  if (c.replaced) {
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
    EXPECT_EQ(read_file(dir / "pairs.txt"), want);
  }

  // Without the fault the next run settles every pair.
  Screen again;
  EXPECT_EQ(full_run(twinfold({"pairs.txt"}), &again), 1);
  EXPECT_TRUE(rows_blank(again, 21, 22));
  for (const PairFiles& p : c.pairs) {
    EXPECT_TRUE(same_bytes(read_file(dir / p.target), p.source_content)) << p.target;
  }
  EXPECT_TRUE(temp_copies(dir.path()).empty());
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
    const int fd = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    char byte;
    const bool fails = fd >= 0 && read(fd, &byte, 1) < 0 && errno == EIO;
    struct stat st {};
    const bool regular = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (fd >= 0) close(fd);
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
  EXPECT_EQ(read_file(dir / "pairs.txt"), "/proc/self/mem old.txt\r\n/proc/self/mem made.txt\r\n");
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
        "eq_a eq_b",    // same stamp, different sizes: both opened
        "src nodir/t",  // the copy's directory is missing: the source opened
        "adir src",     // a directory where the copy would go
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
  // One line of 100 KiB against one of 16 MiB: a line too long for the
  // record goes to the work file in blocks, never held whole.
  const std::string mega(16 << 20, 'm');
  ASSERT_TRUE(write_file(dir / "wide_short.txt", std::string(100 << 10, 'k') + "\n"));
  ASSERT_TRUE(write_file(dir / "wide_long.txt", mega + "\n"));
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
  EXPECT_TRUE(same_bytes(read_file(dir / "wide_long.txt"), mega + "\r\n"));
}

}  // namespace
}  // namespace e2e
