// Signals at every moment of a run: at the start prompt, during a copy,
// between pairs and at the closing prompt. Afterwards the control file, every
// target and the terminal are whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "fault_mount.h"
#include "tests/support/process.h"
#include "twinfold_e2e.h"

namespace e2e {
namespace {

std::string signal_name(int signo) {
  const char* abbrev = sigabbrev_np(signo);
  return abbrev != nullptr ? std::string("SIG") + abbrev : "signal" + std::to_string(signo);
}

std::string signal_case_name(const ::testing::TestParamInfo<int>& info) {
  return signal_name(info.param);
}

// ---- At the start prompt

class SignalTest : public TwinfoldTest, public ::testing::WithParamInterface<int> {};

TEST_P(SignalTest, EndsAtTheStartPromptWithTheTerminalRestored) {
  const std::string control = "a.txt b.txt\n";
  ASSERT_TRUE(write_file(dir / "pairs.txt", control));
  ASSERT_TRUE(write_file(dir / "a.txt", "A"));
  auto s = start_at_prompt(twinfold({"pairs.txt"}));
  pid_t pid = s->program_pid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, GetParam()), 0);
  EXPECT_EQ(s->exit_status(), 128 + GetParam()) << "the program did not end on the signal";
  EXPECT_EQ(s->stty_before(), s->stty_after()) << "terminal mode not restored";
  EXPECT_EQ(read_file(dir / "pairs.txt"), control);
  EXPECT_FALSE(exists(dir / "rqx.rqx"));
  EXPECT_FALSE(exists(dir / "b.txt"));
}

// Every signal that would end the program and can be caught, real-time ones included.
INSTANTIATE_TEST_SUITE_P(Signals, SignalTest,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2,
                                           SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGPIPE, SIGIO,
                                           SIGPWR, SIGSYS, SIGSTKFLT, SIGRTMIN, SIGRTMIN + 5,
                                           SIGRTMAX - 1),
                         signal_case_name);

// ---- During the run

constexpr std::string_view kTempTag = ".twinfold-";

// The name a copy to target_base is written under: ".NAME.twinfold-" and six characters.
bool is_temp_name_for(const std::string& name, const std::string& target_base) {
  const std::string head = "." + target_base + std::string(kTempTag);
  return name.size() == head.size() + 6 && name.compare(0, head.size(), head) == 0;
}

// Polls dir about every millisecond until a copy to target_base is in progress in it.
bool wait_for_temp_copy(const std::string& dir, const std::string& target_base,
                        std::chrono::milliseconds timeout = kWait) {
  const auto copying = [&] {
    const std::vector<std::string> names = temp_copies(dir);
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& n) { return is_temp_name_for(n, target_base); });
  };
  return test_support::poll_until(copying, timeout, std::chrono::milliseconds(1));
}

// A run stopped by the signal of the parameter. SIGINT and SIGQUIT are typed
// in the pane (Ctrl-C, Ctrl-\\), the others are sent to the program.
class StopTest : public TwinfoldTest, public ::testing::WithParamInterface<int> {
 protected:
  void stop(TmuxSession& s, pid_t pid) {
    if (GetParam() == SIGINT) {
      s.send_keys("C-c");  // the terminal's own interrupt: signals stay on during a run
    } else if (GetParam() == SIGQUIT) {
      s.send_keys("C-\\");  // and its quit character
    } else {
      ASSERT_EQ(kill(pid, GetParam()), 0);
    }
  }

  // What every stop leaves: the exit status, the control file byte for byte,
  // no copy under way but after SIGKILL, and then most_left at the most
  // (exactly one when copying), each named for one of target_bases; but after
  // SIGKILL, which nothing can undo, the terminal's mode and the report on
  // rows 22 and 23.
  void expect_stopped(TmuxSession& s, const std::string& control,
                      const std::vector<std::string>& target_bases, bool copying,
                      size_t most_left = 1) {
    const int signo = GetParam();
    EXPECT_EQ(s.exit_status(), 128 + signo);
    EXPECT_TRUE(same_bytes(read_file(dir / "pairs.txt"), control)) << "the control file changed";
    const std::vector<std::string> left = temp_copies(dir.path());
    if (signo != SIGKILL) {
      EXPECT_TRUE(left.empty()) << left.front();
      EXPECT_EQ(s.stty_before(), s.stty_after()) << "terminal mode not restored";
      const std::string report = "Stopped by signal " + std::to_string(signo) + " (" +
                                 strsignal(signo) + "): pairs.txt is unchanged.";
      Screen seen = s.screen();
      EXPECT_EQ(seen.row(22), at(10, report)) << seen.dump();
      EXPECT_EQ(seen.row(23), at(10, "rqx.rqx holds only part of the new lines.")) << seen.dump();
      return;
    }
    // A copy killed in its course stays behind under a name that says what it is.
    if (copying) {
      EXPECT_EQ(left.size(), 1u);
    } else {
      EXPECT_LE(left.size(), most_left);
    }
    for (const std::string& n : left) {
      bool named = false;
      for (const std::string& b : target_bases) named = named || is_temp_name_for(n, b);
      EXPECT_TRUE(named) << n;
    }
  }
};

class StopDuringCopyTest : public StopTest {};

// A pair settled before the long copy, the long copy, and a pair after it.
// The long copy's source is a sparse file seen through faultfs, which tells
// no holes: every byte of it is read, as from a large file.
TEST_P(StopDuringCopyTest, ControlFileAndTargetsComeOutWhole) {
  ASSERT_EQ(mkdir((dir / "share").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / "mnt").c_str(), 0755), 0);
  ASSERT_TRUE(make_sparse(dir / "share/big.src", off_t{4} << 30, kBase + 100));
  FaultMount share(dir / "share", dir / "mnt", {});
  if (!share.mounted()) {
    if (!share.unusable() || test_support::in_ci()) FAIL() << share.error();
    GTEST_SKIP() << share.error();
  }
  ASSERT_TRUE(make_file(dir / "first.src", "first source", kBase + 100));
  ASSERT_TRUE(make_file(dir / "big.dst", "the target's own content\n", kBase));
  ASSERT_TRUE(make_file(dir / "last.src", "last source", kBase + 100));
  const std::string control = "first.src first.dst\nmnt/big.src big.dst\nlast.src last.dst\n";
  ASSERT_TRUE(write_file(dir / "pairs.txt", control));

  auto s = start_at_prompt(twinfold({"pairs.txt"}));
  const pid_t pid = s->program_pid();
  ASSERT_GT(pid, 0);
  s->send_keys("Enter");
  ASSERT_TRUE(wait_for_temp_copy(dir.path(), "big.dst")) << "the copy never began\n"
                                                         << s->screen().dump();
  stop(*s, pid);
  expect_stopped(*s, control, {"big.dst"}, true);

  EXPECT_EQ(read_file(dir / "first.dst"), "first source");
  const struct stat big = stat_of(dir / "big.dst");
  EXPECT_EQ(big.st_size, 25) << "the copy was not abandoned";
  if (big.st_size == 25) {
    EXPECT_EQ(read_file(dir / "big.dst"), "the target's own content\n");
  }
  EXPECT_EQ(big.st_mtim.tv_sec, kBase);
  EXPECT_FALSE(exists(dir / "last.dst")) << "the run went on after the stop";
}

INSTANTIATE_TEST_SUITE_P(Signals, StopDuringCopyTest,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGKILL, SIGQUIT, SIGUSR1,
                                           SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGPIPE),
                         signal_case_name);

class StopBetweenPairsTest : public StopTest {};

// Pairs of missing files, with a pair to copy every 1000 lines.
TEST_P(StopBetweenPairsTest, ControlFileAndTargetsComeOutWhole) {
  // Targets and the two contents each may hold afterwards.
  struct Target {
    std::string base;
    std::string old_content;
    std::string new_content;
  };
  std::vector<Target> targets;
  std::vector<std::string> target_bases;
  std::string control;
  for (int i = 0; i < 300000; ++i) {
    if (i % 1000 == 0) {
      const std::string k = std::to_string(i / 1000);
      Target t{"t_" + k, "old " + k, "new content " + k};
      ASSERT_TRUE(make_file(dir / ("s_" + k), t.new_content, kBase + 100));
      ASSERT_TRUE(make_file(dir / t.base, t.old_content, kBase));
      targets.push_back(t);
      target_bases.push_back(t.base);
      control += "s_" + k + " t_" + k + "\n";
    } else {
      control += "m_" + std::to_string(i) + " n_" + std::to_string(i) + "\n";
    }
  }
  ASSERT_TRUE(write_file(dir / "pairs.txt", control));

  auto s = start_at_prompt(twinfold({"pairs.txt"}));
  const pid_t pid = s->program_pid();
  ASSERT_GT(pid, 0);
  s->send_keys("Enter");
  // Some pairs done, most still to come.
  Screen seen;
  ASSERT_TRUE(s->wait_for(
      [](const Screen& sc) {
        const std::string& r = sc.row(6);
        return r.starts_with("m_") && std::atol(r.c_str() + 2) >= 5000;
      },
      &seen))
      << seen.dump();
  stop(*s, pid);
  // Killed, the copies waiting in the batch stay behind: one in a thousand
  // lines, a batch holding at most 2 048 lines.
  expect_stopped(*s, control, target_bases, false, 3);

  int copied = 0;
  int kept = 0;
  for (const Target& t : targets) {
    const std::string now = read_file(dir / t.base);
    if (now == t.new_content) ++copied;
    if (now == t.old_content) ++kept;
    EXPECT_TRUE(now == t.old_content || now == t.new_content)
        << t.base << " holds \"" << now << "\"";
  }
  EXPECT_GE(copied, 5) << "the pairs before the stop were settled";
  EXPECT_GE(kept, 1) << "the run went on to the end";
  // The pair on the progress rows is where the run stopped: soon after the
  // signal. (After SIGKILL the shell's own report may stand there.)
  if (GetParam() == SIGKILL) return;
  seen = s->screen();
  const std::string& last = seen.row(6);
  EXPECT_TRUE(last.starts_with("m_") || last.starts_with("s_")) << seen.dump();
  EXPECT_LT(std::atol(last.c_str() + 2), last.starts_with("m_") ? 150000 : 150) << seen.dump();
}

INSTANTIATE_TEST_SUITE_P(Signals, StopBetweenPairsTest,
                         ::testing::Values(SIGINT, SIGTERM, SIGQUIT, SIGKILL), signal_case_name);

// ---- At the closing prompt

// The control file is replaced before the closing prompt; a SIGTERM there is
// taken as the key: the closing screen, and the status of the finished run.
TEST_F(TwinfoldTest, StopSignalAtTheClosingPromptKeepsTheFinishedRun) {
  ASSERT_TRUE(write_file(dir / "a.txt", "A"));
  ASSERT_TRUE(write_file(dir / "pairs.txt", "a.txt b.txt\n"));
  auto s = start_at_prompt(twinfold({"pairs.txt"}));
  Screen prompt;
  run_to_closing_prompt(*s, &prompt);
  const pid_t pid = s->program_pid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  EXPECT_EQ(s->exit_status(), 0);
  Screen last;
  EXPECT_TRUE(s->wait_for([](const Screen& sc) { return bool(is_closing_screen(sc)); }, &last))
      << last.dump();
  EXPECT_EQ(read_file(dir / "b.txt"), "A");
  EXPECT_EQ(read_file(dir / "pairs.txt").substr(0, 5), "a.txt");
  EXPECT_NE(read_file(dir / "pairs.txt"), "a.txt b.txt\n");
  EXPECT_EQ(s->stty_before(), s->stty_after());
}

// A signal after the control file was replaced (here while the directory is
// synced after the rename, each call to the share slowed down) meets a
// finished run: what it did is said, and the status is the run's.
TEST_F(ShareTest, StopSignalAfterTheReplacementKeepsTheFinishedRun) {
  ASSERT_NO_FATAL_FAILURE(mount_share({"--latency-us=50000"}));
  if (IsSkipped()) return;
  const std::string control = "a.txt b.txt\n";
  ASSERT_TRUE(write_file(share() + "/a.txt", "A"));
  ASSERT_TRUE(write_file(share() + "/pairs.txt", control));
  auto s = start_at_prompt(twinfold_on_share({"pairs.txt"}));
  const pid_t pid = s->program_pid();
  ASSERT_GT(pid, 0);
  s->send_keys("Enter");
  const std::string pairs = share() + "/pairs.txt";
  ASSERT_TRUE(test_support::poll_until([&] { return read_file(pairs) != control; }, kWait,
                                       std::chrono::milliseconds(1)));
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  EXPECT_EQ(s->exit_status(), 0);
  Screen last;
  EXPECT_TRUE(s->wait_for([](const Screen& sc) { return bool(is_closing_screen(sc)); }, &last))
      << last.dump();
  EXPECT_EQ(last.row(11), "Signal 15 (Terminated) came after the run was complete.") << last.dump();
  EXPECT_EQ(last.dump().find("is unchanged"), std::string::npos) << last.dump();
  unmount_share();
  EXPECT_EQ(read_file(share() + "/b.txt"), "A");
  const std::string replaced = read_file(pairs);
  EXPECT_NE(replaced, control);
  EXPECT_EQ(replaced.substr(0, 5), "a.txt");
  EXPECT_FALSE(exists(share() + "/rqx.rqx"));
}

}  // namespace
}  // namespace e2e
