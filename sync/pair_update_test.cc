#include "sync/pair_update.h"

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

TEST_F(UpdateTest, CopiesByteForByteWithTheSourcesStamp) {
  const struct {
    const char* name;
    std::string content;
    char action;         // 'A': B copied over A; 'B': the other way
    bool target_exists;  // else it is made from the source
  } cases[] = {
      {"empty", "", 'A', true},
      {"one block", pattern(16384), 'A', true},
      {"one block and a byte", pattern(16385), 'B', true},
      {"several blocks", pattern(5 * 16384 + 77), 'B', true},
      {"line ends and Ctrl-Z",
       std::string("a\r\nb\nc\rd\x1A"
                   "e\0f\r\n\x1A",
                   15),
       'A', true},
      {"missing A", pattern(20000), 'A', false},
      {"missing B", std::string("x\x1Ay\r\n", 5), 'B', false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source = c.action == 'A' ? b() : a();
    const std::string target = c.action == 'A' ? a() : b();
    unlink(a().c_str());
    unlink(b().c_str());
    // Set-id bits are not given to a new copy, which whoever runs the copy owns.
    make(source == a() ? "a" : "b", c.content, kNew, 04751);
    if (c.target_exists)
      make(target == a() ? "a" : "b", "older, longer text of the target", kOld, 0640);
    new_pair_line();

    EXPECT_EQ(run_pair(), c.action);
    EXPECT_EQ(read_file(target), c.content);
    EXPECT_EQ(stamp_of(target), kNew);
    EXPECT_EQ(stat_of(target).st_mode & 07777, c.target_exists ? 0640u : 0751u);
    EXPECT_EQ(line(), settled(a(), b(), kNew, static_cast<long long>(c.content.size())));
    EXPECT_TRUE(temp_files().empty());

    // The next run finds the pair in step and records the same line.
    const std::string first = line();
    set_line(first);
    EXPECT_EQ(run_pair(), 'D');
    EXPECT_EQ(line(), first);
  }
}

TEST_F(UpdateTest, InStepRefreshesTheLineAndTouchesNoFile) {
  const struct {
    const char* name;
    bool same_file;
  } cases[] = {{"two files", false}, {"one file named twice", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make("a", "same bytes", kOld);
    make("b", "same bytes", kOld);
    const std::string other = c.same_file ? a() : b();
    set_line(a() + " " + other + " 1980-01-01 00:00:00 1");  // single spaces, stale stamp
    const struct stat before_a = stat_of(a()), before_b = stat_of(other);
    EXPECT_EQ(run_pair(), 'D');
    EXPECT_EQ(line(), settled(a(), other, kOld, 10));
    // Neither written nor stamped again: the change time would show it.
    EXPECT_EQ(stat_of(a()).st_ctim.tv_nsec, before_a.st_ctim.tv_nsec);
    EXPECT_EQ(stat_of(a()).st_ctim.tv_sec, before_a.st_ctim.tv_sec);
    EXPECT_EQ(stat_of(other).st_ctim.tv_nsec, before_b.st_ctim.tv_nsec);
    EXPECT_EQ(read_file(a()), "same bytes");
  }
}

TEST_F(UpdateTest, TargetThatCannotBeWrittenEndsAsErrorAndStaysAsItWas) {
  ASSERT_EQ(mkdir(path("dir").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
  ASSERT_EQ(symlink("nowhere", path("dangling").c_str()), 0);
  make("b", "source", kNew);
  const char* targets[] = {"dir", "fifo", "dangling",
                           "b/a"};  // b is a file: no directory is made over it
  for (const char* t : targets) {
    SCOPED_TRACE(t);
    const std::string read_as = path(t) + " " + b() + " 2000-01-01 00:00:00 6\n";
    set_line(read_as);
    CapturedStdout out;
    EXPECT_EQ(run_pair(), 'E');
    EXPECT_EQ(out.finish(), "error with " + read_as + " \n");
    EXPECT_EQ(line(), read_as);
    EXPECT_TRUE(temp_files().empty());
  }
  struct stat st;
  EXPECT_TRUE(stat(path("dir").c_str(), &st) == 0 && S_ISDIR(st.st_mode));
  EXPECT_TRUE(lstat(path("fifo").c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
  EXPECT_TRUE(lstat(path("dangling").c_str(), &st) == 0 && S_ISLNK(st.st_mode));
  EXPECT_NE(access(path("nowhere").c_str(), F_OK), 0);
}

// File A as the user nobody meets it (root reads and writes whatever the
// permission bits say), with B a readable file: the pair is reported and A kept.
TEST_F(UpdateTest, FileNobodyMayReadOrWriteIsReportedAndKept) {
  struct Case {
    const char* why;
    const char* content;
    Words stamp_a, stamp_b;
    mode_t mode;
    bool owned_by_nobody;
  };
  const Case cases[] = {
      // The temporary file could be made and renamed over it, but it may not be written.
      {"read-only target", "read-only target", kOld, kNew, 0444, false},
      // Its owner may make it writable, but has not: still not written.
      {"the runner's own read-only target", "the runner's, read-only", kOld, kNew, 0444, true},
      // It may be the newer one: never taken for missing and overwritten.
      {"write-only file", "newer, write-only", kNew, kOld, 0200, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    make("a", c.content, c.stamp_a, c.mode);
    make("b", "the other file", c.stamp_b, 0644);
    ASSERT_EQ(chmod(dir_.path().c_str(), 0777), 0);
    if (c.owned_by_nobody && geteuid() == 0) {
      ASSERT_EQ(chown(a().c_str(), 65534, 65534), 0);
    }
    new_pair_line();
    const std::string read_as = line();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                             setresuid(65534, 65534, 65534) != 0)) {
        _exit(3);
      }
      CapturedStdout out;
      const char action = run_pair();
      _exit(action == 'E' && line() == read_as ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file(a()), c.content);
    EXPECT_EQ(stamp_of(a()), c.stamp_a);
    EXPECT_TRUE(temp_files().empty());
    ASSERT_EQ(unlink(a().c_str()), 0);
  }
}

TEST_F(UpdateTest, SymlinkTargetStaysALinkAndItsFileIsReplaced) {
  ASSERT_EQ(mkdir(path("real").c_str(), 0755), 0);
  make("real/file", "old", kOld, 0600);
  ASSERT_EQ(symlink("real/file", a().c_str()), 0);
  make("b", "new content", kNew);
  new_pair_line();
  EXPECT_EQ(run_pair(), 'A');
  EXPECT_TRUE(S_ISLNK(stat_of(a()).st_mode));
  char link[256] = {};
  ASSERT_GT(readlink(a().c_str(), link, sizeof link - 1), 0);
  EXPECT_STREQ(link, "real/file");
  EXPECT_EQ(read_file(path("real/file")), "new content");
  EXPECT_EQ(stamp_of(path("real/file")), kNew);
  EXPECT_EQ(stat_of(path("real/file")).st_mode & 07777, 0600u);
  EXPECT_TRUE(temp_files().empty());
  EXPECT_TRUE(temp_files(path("real")).empty());
}

TEST_F(UpdateTest, ManyErrorLinesLeaveNoFileOpen) {
  make("a", "one size", kOld);
  make("b", "another size", kOld);  // equal stamps, sizes differ: no rule settles it
  CapturedStdout out;
  const int before = sync_test::open_fd_count();
  for (int i = 0; i < 1000; ++i) {
    set_line(a() + " " + b() + " 1999-12-31 23:59:58 -1\n");
    ASSERT_EQ(run_pair(), 'E') << i;
  }
  EXPECT_EQ(sync_test::open_fd_count(), before);
}

TEST_F(UpdateTest, SizesBeyond32BitsAreRecordedAndCompared) {
  constexpr int64_t kThreeGiB = int64_t{3} << 30;
  constexpr int64_t kFourGiBAndTen = (int64_t{1} << 32) + 10;
  auto sparse = [&](const char* name, int64_t size) {
    ASSERT_TRUE(
        test_support::make_sparse(path(name), size, time_from_stamp_words(kOld.date, kOld.time)));
  };
  sparse("a", kThreeGiB);
  sparse("b", kThreeGiB);
  new_pair_line();
  EXPECT_EQ(run_pair(), 'D');
  EXPECT_EQ(line(), settled(a(), b(), kOld, kThreeGiB));

  sparse("a", kFourGiBAndTen);  // the same low 32 bits as b's 10 bytes
  make("b", "ten bytes!", kOld);
  new_pair_line();
  CapturedStdout out;
  EXPECT_EQ(run_pair(), 'E');
}

TEST_F(UpdateTest, SettledLineThatWouldNotFitEndsAsErrorBeforeAnyCopy) {
  make("a", "target", kOld);
  make("b", "source", kNew);
  std::string long_b(kRecordChars - 60, 'b');  // no settled line can hold it with a's path
  set_line(a() + " " + long_b + "\n");
  const std::string read_as = line();
  ASSERT_TRUE(fs_.stat(a().c_str(), st_.a).ok());
  ASSERT_TRUE(fs_.stat(b().c_str(), st_.b).ok());  // the source, whatever the line calls it
  st_.action_sw = 'A';
  st_.ddb = kNew.date;
  st_.ttb = kNew.time;
  std::strcpy(st_.keyb, stamp_text(kNew).c_str());
  st_.fsb = 6;
  CapturedStdout out;
  update_pair(*rec_, st_, *control_rec_);
  EXPECT_EQ(st_.action_sw, 'E');
  EXPECT_EQ(line(), read_as);
  EXPECT_EQ(read_file(a()), "target");
  EXPECT_EQ(stamp_of(a()), kOld);
}

// What inspection saw must still hold when the copy is made: an edit made
// after it, to either file, is never overwritten or torn.
TEST_F(UpdateTest, FileChangedAfterInspectionIsLeftAlone) {
  const struct {
    const char* name;
    bool target_there;
    void (*meanwhile)(const std::string& source, const std::string& target);
    const char* reason;
  } cases[] = {
      {"target edited in place", true,
       [](const std::string&, const std::string& t) {
         Fd fd(open(t.c_str(), O_WRONLY | O_CLOEXEC));
         ASSERT_TRUE(write_all(fd.get(), "EDIT").ok());
       },
       "A changed during the run"},
      {"target replaced by an editor", true,
       [](const std::string&, const std::string& t) {
         ASSERT_TRUE(test_support::write_file(t + "~", "the user's edit"));
         ASSERT_EQ(rename((t + "~").c_str(), t.c_str()), 0);
       },
       "A changed during the run"},
      {"target made meanwhile", false,
       [](const std::string&, const std::string& t) {
         ASSERT_TRUE(test_support::write_file(t, "made"));
       },
       "A appeared during the run"},
      {"source rewritten, same size", true,
       [](const std::string& s, const std::string&) {
         Fd fd(open(s.c_str(), O_WRONLY | O_CLOEXEC));
         ASSERT_TRUE(write_all(fd.get(), "XXXX").ok());
       },
       "B changed during the run"},
      {"source grown", true,
       [](const std::string& s, const std::string&) {
         Fd fd(open(s.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
         ASSERT_TRUE(write_all(fd.get(), "more").ok());
       },
       "B changed during the run"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(a().c_str());
    make("b", pattern(40000), kNew);
    if (c.target_there) make("a", "the target", kOld);
    new_pair_line();
    const std::string read_as = line();
    inspect_pair(*rec_, st_);
    settle_action(*rec_, st_);
    ASSERT_EQ(st_.action_sw, 'A');
    c.meanwhile(b(), a());
    const std::string target_now = read_file(a());
    CapturedStdout out;
    update_pair(*rec_, st_, *control_rec_);
    EXPECT_EQ(st_.action_sw, 'E');
    EXPECT_STREQ(reason_text(st_.reason).text, c.reason);
    EXPECT_EQ(line(), read_as);
    EXPECT_EQ(read_file(a()), target_now);
    EXPECT_TRUE(temp_files().empty());
  }
}

// The same during the copy itself: a watcher changes a file as soon as the
// copy's temporary file appears, while a large copy is still under way.
TEST_F(UpdateTest, FileChangedDuringTheCopyIsLeftAlone) {
  const struct {
    const char* name;
    bool change_source;  // else the target
    const char* reason;
  } cases[] = {{"source appended to", true, "B changed during the copy"},
               {"target saved by its user", false, "A changed during the copy"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make("a", "the target", kOld);
    make("b", pattern(32 << 20), kNew);
    new_pair_line();
    const std::string read_as = line();
    Fd watch(inotify_init1(IN_CLOEXEC));
    ASSERT_TRUE(watch.is_open());
    ASSERT_GE(inotify_add_watch(watch.get(), path("").c_str(), IN_CREATE), 0);
    const std::string changed = c.change_source ? b() : a();
    std::thread watcher([&] {
      char events[4096];
      if (read(watch.get(), events, sizeof events) <= 0) return;
      Fd fd(open(changed.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
      (void)!write(fd.get(), "!", 1);
    });
    CapturedStdout out;
    const char action = run_pair();
    watcher.join();
    EXPECT_EQ(action, 'E');
    EXPECT_STREQ(reason_text(st_.reason).text, c.reason);
    EXPECT_EQ(line(), read_as);
    EXPECT_EQ(read_file(a()), c.change_source ? "the target" : "the target!");
    EXPECT_TRUE(temp_files().empty());
  }
}

// A dry run decides as a run would and checks what a copy would need, but
// writes nothing: no copy, no temporary file, no directory.
TEST_F(UpdateTest, DryRunChecksTheCopyAndWritesNothing) {
  const struct {
    const char* target;  // the target's name, beside the source or where no directory is
    char action;
    const char* reason;
  } cases[] = {
      {"a", 'A', ""}, {"nodir/a", 'A', ""},  // a copy that would make its directory
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    make("b", "the newer text", kNew);
    set_line(path(c.target) + " " + b() + "\n");
    const std::string read_as = line();
    inspect_pair(*rec_, st_);
    settle_action(*rec_, st_);
    ASSERT_EQ(st_.action_sw, 'A');
    CapturedStdout out;
    RunOptions dry;
    dry.dry_run = true;
    update_pair(*rec_, st_, *control_rec_, dry);
    EXPECT_EQ(st_.action_sw, c.action);
    EXPECT_STREQ(reason_text(st_.reason).text, c.reason);
    EXPECT_FALSE(test_support::exists(path(c.target)));
    EXPECT_FALSE(test_support::exists(path("nodir")));
    EXPECT_TRUE(temp_files().empty());
    if (c.action == 'A') {
      EXPECT_NE(line(), read_as);  // the line the run would record
    }
  }
}

// Small copies over existing files wait in a batch: synced together, then
// renamed in order, the held lines written in order, each copy's line as

}  // namespace
