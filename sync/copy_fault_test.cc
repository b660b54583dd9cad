#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "os/signals.h"
#include "os/text_file.h"
#include "sync/pair_update.h"
#include "sync/update_test_util.h"

namespace {

using sync_test::CapturedStdout;
using sync_test::kNew;
using sync_test::kOld;
using sync_test::stamp_of;
using sync_test::stamp_text;
using sync_test::UpdateTest;
using sync_test::Words;
using sync_test::words_of;
using test_support::pattern;
using test_support::read_file;

// read when its commit fails, and nothing left behind when the run stops.
TEST_F(UpdateTest, BatchedCopiesLandInOrderOrAreReported) {
  enum class Then { kCommit, kTargetEditedFirst, kStop };
  const struct {
    const char* name;
    Then then;
  } cases[] = {{"committed", Then::kCommit},
               {"second target edited before the commit", Then::kTargetEditedFirst},
               {"stopped", Then::kStop}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions batched;
    batched.batch = true;
    auto work = std::make_unique<TextWriter>();
    ASSERT_TRUE(text_open_work(*work, path("work").c_str()).ok());
    std::string want;
    for (const char* n : {"1", "2"}) {
      make(std::string("t") + n, "old", kOld);
      make(std::string("s") + n, std::string("new ") + n, kNew);
      set_line(path(std::string("t") + n) + " " + path(std::string("s") + n) + "\n");
      const std::string read_as = line();
      inspect_pair(*rec_, st_);
      settle_action(*rec_, st_);
      ASSERT_EQ(st_.action_sw, 'A');
      EXPECT_TRUE(update_pair(*rec_, st_, *control_rec_, batched));
      EXPECT_EQ(read_file(path(std::string("t") + n)), "old");  // not yet
      const bool fails = c.then == Then::kTargetEditedFirst && *n == '2';
      want += fails ? read_as : line();
    }
    set_line("gone1 gone2\n");  // a plain line held behind them
    batch_hold(*control_rec_);
    want += line();
    CapturedStdout out;
    if (c.then == Then::kTargetEditedFirst) {
      ASSERT_TRUE(test_support::write_file(path("t2~"), "the user's edit"));
      ASSERT_EQ(rename(path("t2~").c_str(), path("t2").c_str()), 0);
    }
    if (c.then == Then::kStop) {
      batch_drop();
      EXPECT_FALSE(batch_open());
      EXPECT_EQ(read_file(path("t1")), "old");
      EXPECT_EQ(read_file(path("t2")), "old");
    } else {
      EXPECT_EQ(batch_flush(*work), c.then == Then::kTargetEditedFirst ? 1 : 0);
      ASSERT_TRUE(text_close(*work).ok());
      std::string crlf;
      for (char ch : want) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
      EXPECT_EQ(read_file(path("work")), crlf);
      EXPECT_EQ(read_file(path("t1")), "new 1");
      EXPECT_EQ(read_file(path("t2")),
                c.then == Then::kTargetEditedFirst ? "the user's edit" : "new 2");
    }
    text_release_lock(*work);
    EXPECT_TRUE(temp_files().empty());
    unlink(path("work").c_str());
  }
}

// A copy carries its source's modification time to the nanosecond.
TEST_F(UpdateTest, CopyHasItsSourcesExactTime) {
  make("a", "old", kOld);
  make("b", "new", kNew);
  const time_t t = time_from_stamp_words(kNew.date, kNew.time) + 1;
  struct timespec times[2] = {{0, UTIME_OMIT}, {t, 123456789}};
  ASSERT_EQ(utimensat(AT_FDCWD, b().c_str(), times, 0), 0);
  new_pair_line();
  ASSERT_EQ(run_pair(), 'A');
  const struct stat st = stat_of(a());
  EXPECT_EQ(st.st_mtim.tv_sec, t);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
}

// A new copy takes the source's permission bits less the umask, as cp does.
TEST_F(UpdateTest, NewCopyHonoursTheUmask) {
  make("b", "shared", kNew, 0777);
  new_pair_line();
  const mode_t saved = umask(077);
  const char action = run_pair();
  umask(saved);
  ASSERT_EQ(action, 'A');
  EXPECT_EQ(stat_of(a()).st_mode & 07777, 0700u);
}

// Faults in the middle of a copy, each in a child process of its own; a
// small copy over an existing file may be one that would wait in the batch.
enum class Fault { kFullDisk, kReadError, kStopSignal };
struct FaultCase {
  const char* name;
  Fault fault;
  bool batched;
};

void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << c.name;
}

class CopyFaultTest : public UpdateTest, public ::testing::WithParamInterface<FaultCase> {
 protected:
  // Sets up the fault in this process: a file size limit, a stop signal
  // already received, or (kReadError) nothing, the source being unreadable.
  static void arm(Fault fault) {
    switch (fault) {
      case Fault::kFullDisk: {
        signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
        const struct rlimit limit = {20000, 20000};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
        break;
      }
      case Fault::kStopSignal:
        install_signal_handlers();
        raise(SIGTERM);
        break;
      case Fault::kReadError:
        break;
    }
  }

  // In the child: the copy under the fault; its exit status is 0 when the
  // pair ended as an error with the line as read, its reason and nothing open.
  [[noreturn]] void copy_under_fault(const std::string& read_as) {
    std::string expected_line = read_as;
    if (GetParam().fault == Fault::kReadError) {
      // Offset 0 of the process's memory is never mapped: reading it fails with EIO.
      set_line(a() + " /proc/self/mem\n");
      expected_line = line();
    }
    CapturedStdout out;
    const int descriptors = sync_test::open_fd_count();
    arm(GetParam().fault);
    inspect_pair(*rec_, st_);
    settle_action(*rec_, st_);
    if (st_.action_sw != 'A') _exit(4);
    RunOptions options;
    options.batch = GetParam().batched;
    update_pair(*rec_, st_, *control_rec_, options);
    const bool closed = sync_test::open_fd_count() == descriptors;
    const std::string shown = out.finish();
    const char* reason = GetParam().fault == Fault::kFullDisk ? "cannot write A: File too large"
                         : GetParam().fault == Fault::kReadError
                             ? "cannot read B: Input/output error"
                             : "stopped before A was replaced";
    if (std::strcmp(reason_text(st_.reason).text, reason) != 0) _exit(6);
    _exit(st_.action_sw == 'E' && line() == expected_line && closed &&
                  shown == "error with " + expected_line + " \n"
              ? 0
              : 1);
  }
};

TEST_P(CopyFaultTest, TargetKeepsContentAndStampAndTheNextRunSettles) {
  const std::string source_bytes = pattern(50000);
  make("a", "the target's own content", kOld, 0640);
  make("b", source_bytes, kNew);
  new_pair_line();
  const std::string read_as = line();

  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) copy_under_fault(read_as);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(a()), "the target's own content");
  EXPECT_EQ(stamp_of(a()), kOld);
  EXPECT_EQ(stat_of(a()).st_mode & 07777, 0640u);
  EXPECT_TRUE(temp_files().empty());

  // Without the fault the same line settles.
  EXPECT_EQ(run_pair(), 'A');
  EXPECT_EQ(read_file(a()), source_bytes);
  EXPECT_EQ(stamp_of(a()), kNew);
  EXPECT_EQ(line(), settled(a(), b(), kNew, 50000));
  EXPECT_TRUE(temp_files().empty());
}

INSTANTIATE_TEST_SUITE_P(Faults, CopyFaultTest,
                         ::testing::Values(FaultCase{"FullDisk", Fault::kFullDisk, false},
                                           FaultCase{"FullDiskBatched", Fault::kFullDisk, true},
                                           FaultCase{"ReadError", Fault::kReadError, false},
                                           FaultCase{"ReadErrorBatched", Fault::kReadError, true},
                                           FaultCase{"StopSignal", Fault::kStopSignal, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A sparse source keeps its holes, in a copy alone or in one that waits in
// the batch: the copy holds the same bytes and takes no more blocks than its
// source, where copied as data it would take all of its size.
TEST_F(UpdateTest, SparseSourceKeepsItsHoles) {
  constexpr int64_t kMiB = int64_t{1} << 20;
  const struct {
    const char* name;
    int64_t size;
    std::vector<int64_t> data_at;  // where "data!" is written
    bool batched;
  } cases[] = {
      {"a hole, then data at the end", 16 * kMiB, {16 * kMiB - 5}, false},
      {"data, then a hole to the end", 16 * kMiB, {0}, false},
      {"data, a hole, data, a hole", 16 * kMiB, {0, 8 * kMiB}, false},
      {"batched: a hole, then data at the end", kMiB, {kMiB - 5}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make("a", "the old target", kOld);
    {
      Fd fd(open(b().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
      ASSERT_TRUE(fd.is_open());
      ASSERT_EQ(ftruncate(fd.get(), c.size), 0);
      for (const int64_t at : c.data_at) ASSERT_EQ(pwrite(fd.get(), "data!", 5, at), 5);
    }
    ASSERT_TRUE(test_support::set_file_stamp(b(), kNew.date, kNew.time));
    new_pair_line();
    inspect_pair(*rec_, st_);
    settle_action(*rec_, st_);
    ASSERT_EQ(st_.action_sw, 'A');
    RunOptions options;
    options.batch = c.batched;
    EXPECT_EQ(update_pair(*rec_, st_, *control_rec_, options), c.batched);
    if (c.batched) {
      auto work = std::make_unique<TextWriter>();
      ASSERT_TRUE(text_open_work(*work, path("work").c_str()).ok());
      EXPECT_EQ(batch_flush(*work), 0);
      ASSERT_TRUE(text_close(*work).ok());
      text_release_lock(*work);
      unlink(path("work").c_str());
    }
    EXPECT_EQ(read_file(a()), read_file(b()));
    EXPECT_EQ(stat_of(a()).st_size, c.size);
    EXPECT_LE(stat_of(a()).st_blocks, stat_of(b()).st_blocks);
    EXPECT_TRUE(temp_files().empty());
  }
}

// A waiting copy holds its descriptor open: under a low descriptor limit the
// copies the limit leaves no room for go alone, and every one lands.
TEST_F(UpdateTest, WaitingCopiesKeepWithinTheDescriptorLimit) {
  struct LimitKept {
    rlimit saved = {};
    LimitKept() { getrlimit(RLIMIT_NOFILE, &saved); }
    ~LimitKept() { setrlimit(RLIMIT_NOFILE, &saved); }
  } kept;
  constexpr int kCopies = 48;
  rlimit low = kept.saved;
  low.rlim_cur = 40;
  ASSERT_LT(sync_test::open_fd_count(), 10);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  RunOptions batched;
  batched.batch = true;
  int waiting = 0;
  for (int i = 0; i < kCopies; ++i) {
    const std::string n = std::to_string(i);
    make("t" + n, "old", kOld);
    make("s" + n, "new " + n, kNew);
    set_line(path("t" + n) + " " + path("s" + n) + "\n");
    inspect_pair(*rec_, st_);
    settle_action(*rec_, st_);
    ASSERT_EQ(st_.action_sw, 'A') << n;
    CapturedStdout out;
    waiting += update_pair(*rec_, st_, *control_rec_, batched) ? 1 : 0;
    ASSERT_EQ(st_.action_sw, 'A') << n << ": " << reason_text(st_.reason).text;
  }
  EXPECT_GT(waiting, 0);
  EXPECT_LT(waiting, kCopies);
  auto work = std::make_unique<TextWriter>();
  ASSERT_TRUE(text_open_work(*work, path("work").c_str()).ok());
  EXPECT_EQ(batch_flush(*work), 0);
  ASSERT_TRUE(text_close(*work).ok());
  text_release_lock(*work);
  for (int i = 0; i < kCopies; ++i) {
    const std::string n = std::to_string(i);
    EXPECT_EQ(read_file(path("t" + n)), "new " + n) << n;
  }
  EXPECT_TRUE(temp_files().empty());
}

}  // namespace
