// The run's own files against what stands around the program: closed
// standard streams, and what another user leaves at the work file's name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <string>
#include <vector>

#include "twinfold_e2e.h"

namespace e2e {
namespace {

class RunFilesSafetyTest : public TwinfoldTest {
 protected:
  // A pair to copy and a pair that is reported, in sub, a directory of dir.
  std::string make_run(const std::string& sub) {
    const std::string d = dir / sub;
    EXPECT_EQ(mkdir(d.c_str(), 0755), 0);
    EXPECT_TRUE(make_file(d + "/a.txt", "A", kBase));
    EXPECT_TRUE(write_file(d + "/pairs.txt", "a.txt b.txt\nx1.txt x2.txt\n"));
    return d;
  }
};

// Started with its standard streams closed, the program must not let the
// control or work file take descriptors 0 to 2: its error lines and
// reasons would then be written into the new control file.
TEST_F(RunFilesSafetyTest, ClosedStandardStreamsWriteNothingIntoTheRunsFiles) {
  const std::string open_dir = make_run("open");
  const std::string closed_dir = make_run("closed");
  const Spawned open = spawn({TWINFOLD_BINARY, "--yes", "pairs.txt"}, {.cwd = open_dir});
  ASSERT_EQ(open.status, 1) << open.err;
  const Spawned closed =
      spawn({"sh", "-c", "exec \"$0\" --yes pairs.txt <&- >&- 2>&-", TWINFOLD_BINARY},
            {.cwd = closed_dir});
  EXPECT_EQ(closed.status, 1);
  EXPECT_EQ(closed.out, "");
  EXPECT_EQ(closed.err, "");
  EXPECT_EQ(read_file(closed_dir + "/pairs.txt"), read_file(open_dir + "/pairs.txt"));
  EXPECT_EQ(read_file(closed_dir + "/b.txt"), "A");
  EXPECT_EQ(names_in(closed_dir), (std::vector<std::string>{"a.txt", "b.txt", "pairs.txt"}));
}

// The name a work file put aside now would get: rqx.rqx.YYYYMMDD-HHMMSS.
std::string aside_name_now() {
  const time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  char name[64];
  strftime(name, sizeof name, "rqx.rqx.%Y%m%d-%H%M%S", &local);
  return name;
}

// A work file an earlier run of the same user left may hold the only copy of
// its new lines: it is renamed aside, said on standard error, and the run
// makes a new one.
TEST_F(RunFilesSafetyTest, LeftoverWorkFileIsRenamedAsideAndKept) {
  const std::string d = make_run("run");
  const std::string earlier = "earlier run's lines\r\n";
  ASSERT_TRUE(write_file(d + "/rqx.rqx", earlier, 0640));
  const std::string before = aside_name_now();
  const Spawned r = spawn({TWINFOLD_BINARY, "--yes", "pairs.txt"}, {.cwd = d});
  const std::string after = aside_name_now();
  EXPECT_EQ(r.status, 1) << r.err;
  const std::vector<std::string> names = names_in(d);
  ASSERT_EQ(names.size(), 4u) << r.err;
  const std::string aside = names[3];
  EXPECT_TRUE(aside == before || aside == after) << aside;
  EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
            "twinfold: rqx.rqx, left by an earlier run, renamed to " + aside + "\n");
  EXPECT_EQ(read_file(d + "/" + aside), earlier);
  EXPECT_EQ(stat_of(d + "/" + aside).st_mode & 07777, 0640u);
  EXPECT_EQ(read_file(d + "/b.txt"), "A");
  EXPECT_NE(read_file(d + "/pairs.txt").find("a.txt "), std::string::npos);
  EXPECT_EQ(read_file(d + "/pairs.txt").find("earlier"), std::string::npos);
}

// Another user plants a work file anyone may write in a directory the victim
// runs in: reused, it would become the victim's control file, owned by the
// other user and writable by all. The run is refused and changes nothing.
TEST_F(RunFilesSafetyTest, WorkFilePlantedByAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to play two users";
  const struct {
    const char* sub;
    mode_t dir_mode;
  } cases[] = {{"sticky", 01777}, {"shared", 0777}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sub);
    const std::string d = make_run(c.sub);
    const std::string control = read_file(d + "/pairs.txt");
    ASSERT_EQ(chown((d + "/pairs.txt").c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod((d + "/pairs.txt").c_str(), 0600), 0);
    ASSERT_EQ(chown((d + "/a.txt").c_str(), 65534, 65534), 0);
    ASSERT_TRUE(write_file(d + "/rqx.rqx", ""));
    ASSERT_EQ(chmod((d + "/rqx.rqx").c_str(), 0666), 0);  // root's: the other user
    ASSERT_EQ(chmod(d.c_str(), c.dir_mode), 0);
    const Spawned r = spawn({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                             TWINFOLD_BINARY, "--yes", "pairs.txt"},
                            {.cwd = d});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err, "work: it belongs to another user\n");
    EXPECT_EQ(r.out, "can not open work file \n");
    EXPECT_EQ(read_file(d + "/rqx.rqx"), "");
    EXPECT_EQ(read_file(d + "/pairs.txt"), control);
    EXPECT_EQ(stat_of(d + "/pairs.txt").st_uid, 65534u);
    EXPECT_EQ(stat_of(d + "/pairs.txt").st_mode & 07777, 0600u);
    EXPECT_EQ(names_in(d), (std::vector<std::string>{"a.txt", "pairs.txt", "rqx.rqx"}));
  }
}

// A script holding the control file with flock(1), from the run's own
// directory or another, keeps the run out before it touches anything.
TEST_F(RunFilesSafetyTest, ControlFileHeldWithFlockIsRefused) {
  const std::string d = make_run("held");
  ASSERT_EQ(mkdir((dir / "elsewhere").c_str(), 0755), 0);
  const std::string control = read_file(d + "/pairs.txt");
  const struct {
    const char* cwd;
    const char* path;
  } cases[] = {{"held", "pairs.txt"}, {"elsewhere", "../held/pairs.txt"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cwd);
    const Spawned r =
        spawn({"flock", d + "/pairs.txt", TWINFOLD_BINARY, "--yes", c.path}, {.cwd = dir / c.cwd});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err, "control: another run holds the control file\n");
    EXPECT_EQ(r.out, std::string("can not open ") + c.path + " \n");
    EXPECT_EQ(read_file(d + "/pairs.txt"), control);
    EXPECT_EQ(names_in(d), (std::vector<std::string>{"a.txt", "pairs.txt"}));
    EXPECT_EQ(names_in(dir / "elsewhere").size(), 0u);
  }
}

// Two runs of one control file from different directories: the second is
// refused at the start while the first runs (here held up writing its error
// lines to a pipe nobody reads), and the lock is one flock(1) sees.
TEST_F(RunFilesSafetyTest, SecondRunOfOneControlFileIsRefusedWhileTheFirstRuns) {
  const std::string first = dir / "first";
  ASSERT_EQ(mkdir(first.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / "second").c_str(), 0755), 0);
  std::string control;
  for (int i = 0; i < 4000; ++i) {  // over 64 KiB of error lines
    control += "missing-a-" + std::to_string(i) + ".txt missing-b-" + std::to_string(i) + ".txt\n";
  }
  control += "a.txt b.txt\n";
  ASSERT_TRUE(write_file(first + "/pairs.txt", control));
  ASSERT_TRUE(make_file(first + "/a.txt", "A", kBase));
  const pid_t held = test_support::spawn_background(
      {"sh", "-c", "cd \"$1\" && \"$0\" --yes pairs.txt 2>/dev/null | sleep 60", TWINFOLD_BINARY,
       first},
      dir / "first.log");
  ASSERT_GT(held, 0);
  // The work file is made once the control file is locked. Only then is the
  // lock probed: a probe's own flock during the first run's start would make
  // that run the refused one.
  for (int i = 0; i < 3000 && !exists(first + "/rqx.rqx"); ++i) usleep(10000);
  const bool locked = spawn({"flock", "-n", first + "/pairs.txt", "true"}).status == 1;
  EXPECT_TRUE(locked) << "the first run never held the control file: "
                      << test_support::read_file(dir / "first.log");
  const Spawned second =
      spawn({TWINFOLD_BINARY, "--yes", "../first/pairs.txt"}, {.cwd = dir / "second"});
  kill(-held, SIGKILL);
  waitpid(held, nullptr, 0);
  EXPECT_EQ(second.status, 2) << second.err;
  EXPECT_EQ(second.err, "control: another run holds the control file\n");
  EXPECT_EQ(names_in(dir / "second").size(), 0u);
  EXPECT_FALSE(exists(first + "/b.txt"));
  EXPECT_EQ(read_file(first + "/pairs.txt"), control);
}

}  // namespace
}  // namespace e2e
