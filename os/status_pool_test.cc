#include "os/status_pool.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "os/fd.h"
#include "os/real_file_system.h"
#include "os/thread_signals_test_util.h"
#include "tests/support/file_helpers.h"
#include "tests/support/temp_dir.h"

namespace {

class StatusPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty()) << "cannot make a temporary directory";
    ASSERT_TRUE(pool_.start());
  }
  void TearDown() override { pool_.stop(); }
  void make(const std::string& name, const std::string& bytes) {
    ASSERT_TRUE(test_support::write_file(dir_ / name, bytes)) << name;
  }
  std::string p(const char* name) const { return dir_ / name; }
  test_support::TempDir dir_;
  RealFileSystem fs_;
  StatusPool pool_{fs_};
};

// Answers come for the very pair asked, in order, past a full ring of pairs.
TEST_F(StatusPoolTest, AnswersEachPairForItsOwnPaths) {
  make("x", "four");
  const std::string x = p("x"), missing = p("missing");
  for (uint64_t round = 0; round < 3; ++round) {
    for (uint64_t i = 0; i < kMostAheadPairs; ++i) {
      const uint64_t seq = round * kMostAheadPairs + i;
      ASSERT_TRUE(pool_.submit(seq, i % 2 ? x.c_str() : missing.c_str(), x.c_str()));
    }
    for (uint64_t i = 0; i < kMostAheadPairs; ++i) {
      const uint64_t seq = round * kMostAheadPairs + i;
      FileInfo info[2];
      Status status[2];
      ASSERT_TRUE(pool_.take(seq, i % 2 ? x.c_str() : missing.c_str(), x.c_str(), info, status));
      EXPECT_EQ(info[0].present, i % 2 == 1);
      EXPECT_EQ(status[0].error, i % 2 ? 0 : ENOENT);
      EXPECT_TRUE(info[1].present);
      EXPECT_EQ(info[1].size, 4);
    }
  }
}

TEST_F(StatusPoolTest, GivesNoAnswerThatCouldMislead) {
  make("x", "four");
  const std::string x = p("x"), y = p("y");
  FileInfo info[2];
  Status status[2];
  // Other paths than those queued.
  ASSERT_TRUE(pool_.submit(0, x.c_str(), x.c_str()));
  EXPECT_FALSE(pool_.take(0, x.c_str(), y.c_str(), info, status));
  // A pair never queued, and one whose place is taken.
  EXPECT_FALSE(pool_.take(1, x.c_str(), x.c_str(), info, status));
  ASSERT_TRUE(pool_.submit(2, x.c_str(), x.c_str()));
  EXPECT_FALSE(pool_.submit(2 + kMostAheadPairs, x.c_str(), x.c_str()));
  // Answered before a copy changed a file: stale.
  ASSERT_TRUE(pool_.take(2, x.c_str(), x.c_str(), info, status));
  ASSERT_TRUE(pool_.submit(3, y.c_str(), x.c_str()));
  FileInfo first[2];
  ASSERT_TRUE(pool_.take(3, y.c_str(), x.c_str(), first, status));
  EXPECT_FALSE(first[0].present);
  ASSERT_TRUE(pool_.submit(4, y.c_str(), x.c_str()));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // answered by now, as a rule
  make("y", "made by a copy");
  pool_.changed(y.c_str(), 0, 0);
  // An answer is only given when its query began after the copy, and then it sees the copy.
  EXPECT_FALSE(pool_.take(4, y.c_str(), x.c_str(), info, status) && !info[0].present);
  // Earlier pairs never taken are passed by; their places are free again.
  for (uint64_t seq = 10; seq < 10 + kMostAheadPairs; ++seq) {
    ASSERT_TRUE(pool_.submit(seq, x.c_str(), y.c_str()));
  }
  ASSERT_TRUE(pool_.take(10 + kMostAheadPairs - 1, x.c_str(), y.c_str(), info, status));
  EXPECT_TRUE(info[1].present);
  for (uint64_t seq = 10; seq < 10 + kMostAheadPairs - 1; ++seq) {
    EXPECT_FALSE(pool_.take(seq + kMostAheadPairs, x.c_str(), y.c_str(), info, status));
    EXPECT_TRUE(pool_.submit(seq + kMostAheadPairs, x.c_str(), y.c_str())) << seq;
  }
}

// After a copy, an answer that may have changed is not given (or, when its
// query began after the copy, shows the files as they are now); an answer
// the copy cannot have changed is still given.
TEST_F(StatusPoolTest, ACopyDropsOnlyTheAnswersItMayHaveChanged) {
  struct Case {
    const char* what;
    const char* a;
    const char* b;
    const char* copied;  // the file the copy replaces or makes
    bool kept;
  };
  const Case cases[] = {
      {"another pair's file", "x", "y", "z", true},
      {"the copied path itself", "z", "y", "z", false},
      {"another name of the replaced file", "x-link", "y", "x", false},
      {"the replaced file spelt another way", "./x", "y", "x", false},
      {"a link to a missing file the copy makes", "to-m", "y", "m", false},
  };
  uint64_t seq = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* name : {"x-link", "to-m", "m"}) std::remove(p(name).c_str());
    make("x", "x");
    make("y", "yy");
    make("z", "zzz");
    ASSERT_EQ(::link(p("x").c_str(), p("x-link").c_str()), 0);
    ASSERT_EQ(::symlink("m", p("to-m").c_str()), 0);
    const std::string a = c.a[0] == '.' ? dir_.path() + "/./x" : p(c.a), b = p(c.b);
    ASSERT_TRUE(pool_.submit(seq, a.c_str(), b.c_str()));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // answered by now, as a rule
    FileInfo was;
    fs_.stat(p(c.copied).c_str(), was);
    make("new", "copied!");  // renamed over the copied file, as a copy's commit does
    ASSERT_EQ(std::rename(p("new").c_str(), p(c.copied).c_str()), 0);
    pool_.changed(p(c.copied).c_str(), was.present ? was.dev : 0, was.present ? was.ino : 0);
    FileInfo info[2], now[2];
    Status status[2];
    const bool given = pool_.take(seq++, a.c_str(), b.c_str(), info, status);
    EXPECT_TRUE(given || !c.kept);
    if (!given) continue;
    for (int side = 0; side < 2; ++side) {
      fs_.stat(side == 0 ? a.c_str() : b.c_str(), now[side]);
      EXPECT_EQ(info[side].present, now[side].present) << side;
      EXPECT_EQ(info[side].ino, now[side].ino) << side;
      EXPECT_EQ(info[side].nlink, now[side].nlink) << side;
    }
  }
}

// Where a pair's answers show a copy and the file it would read is slow to
// ask (here: any, read_sources(0)), that file comes read ahead with the
// answers; nothing else is read, and never before read_sources.
TEST_F(StatusPoolTest, ReadsAheadTheSmallSourceOfAPairThatDiffers) {
  const std::string big(kSnapshotMost + 1, 'x');
  const struct {
    const char* what;
    const char* a;  // content, or null: missing
    time_t a_time;
    const char* b;
    time_t b_time;
    const char* read;  // the file read ahead: "a", "b" or null
  } cases[] = {
      {"A newer", "newer A", 200, "old B", 100, "a"},
      {"B newer", "old A", 100, "newer B", 200, "b"},
      {"B missing", "only A", 100, nullptr, 0, "a"},
      {"A missing", nullptr, 0, "only B", 100, "b"},
      {"the same time", "same", 100, "same", 100, nullptr},
      {"both missing", nullptr, 0, nullptr, 0, nullptr},
      {"a source too big", big.c_str(), 200, "old B", 100, nullptr},
  };
  for (int reading = 0; reading < 2; ++reading) {
    pool_.read_sources(reading ? 0 : -1);
    uint64_t seq = 100 * reading;
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (reading ? "" : ", not asked to read"));
      const std::string a = p("sa"), b = p("sb");
      std::remove(a.c_str());
      std::remove(b.c_str());
      ASSERT_TRUE(c.a == nullptr || test_support::make_file(a, c.a, c.a_time));
      ASSERT_TRUE(c.b == nullptr || test_support::make_file(b, c.b, c.b_time));
      ASSERT_TRUE(pool_.submit(seq, a.c_str(), b.c_str()));
      FileInfo info[2];
      Status status[2];
      SourceSnapshot snap;
      ASSERT_TRUE(pool_.take(seq++, a.c_str(), b.c_str(), info, status, &snap));
      if (!reading || c.read == nullptr) {
        EXPECT_TRUE(snap.path.empty());
        continue;
      }
      const bool from_a = c.read[0] == 'a';
      EXPECT_EQ(snap.path, from_a ? a : b);
      EXPECT_EQ(snap.bytes, from_a ? c.a : c.b);
      EXPECT_EQ(snap.info.ino, info[from_a ? 0 : 1].ino);
    }
  }
}

}  // namespace

// The pool's threads take no signal: the stop, resize and job-control
// signals are the main thread's, whose handlers touch the terminal.
TEST(StatusPoolSignals, EveryThreadItStartsBlocksTheProgramsSignals) {
  RealFileSystem fs;
  StatusPool pool(fs);
  const std::vector<std::string> before = test_support::names_in("/proc/self/task");
  ASSERT_TRUE(pool.start());
  // The pool's threads are among the tasks that were not there before it
  // started; the thread that started them keeps its own signals.
  int workers = 0;
  ASSERT_NO_FATAL_FAILURE(os_test::expect_new_threads_block_signals(before, &workers));
  EXPECT_GE(workers, kPoolThreads);
  pool.stop();
}
