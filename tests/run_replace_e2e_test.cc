// The control file's replacement: the lines carried over, a file in which
// no pair is settled, a control file in another directory, and a control
// file that cannot be replaced.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <ostream>
#include <string>
#include <vector>

#include "twinfold_e2e.h"

namespace e2e {
namespace {

using RunTest = TwinfoldTest;

// A pair in step, so that the control file is rewritten.
constexpr time_t kSameTime = 1700000000;
const std::string kSameLine = "same.txt same.txt\n";

// Makes same.txt, both files of kSameLine, in dir; the line it settles to.
std::string make_in_step_pair(const test_support::TempDir& dir) {
  EXPECT_TRUE(make_file(dir / "same.txt", "in step", kSameTime));
  return settled_line("same.txt", "same.txt", stamp_text(kSameTime), 7);
}

TEST_F(RunTest, CarriedOverLinesFollowThePcTextConventions) {
  const std::string settled = make_in_step_pair(dir);
  struct Case {
    std::string control;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"m1 n1\nm2\r n2\r\r\nm3  n3", "m1 n1\r\nm2 n2\r\nm3  n3"},
      // A Ctrl-Z ends the lines; it and every byte after it are kept as they are.
      {"m1 n1\r\n\x1am2 n2\r\n", "m1 n1\r\n\x1am2 n2\r\n"},
      {"m1 n1\nm2\x1a\n\r\x1atail", "m1 n1\r\nm2\x1a\n\r\x1atail"},
      {"\n\nm1 n1\n", "\r\n\r\nm1 n1\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    ASSERT_TRUE(write_file(dir / "pairs.txt", kSameLine + c.control));
    // An earlier run's work file is put aside, never emptied; a new one takes the control file's
    // place.
    ASSERT_TRUE(write_file(dir / "rqx.rqx", std::string(5000, 'j') + "\n"));
    ASSERT_EQ(chmod((dir / "pairs.txt").c_str(), 0604), 0);
    full_run(twinfold({"pairs.txt"}));
    EXPECT_EQ(read_file(dir / "pairs.txt"), settled + c.expected);
    EXPECT_FALSE(exists(dir / "rqx.rqx"));
    EXPECT_EQ(stat_of(dir / "pairs.txt").st_mode & 07777, 0604u) << "permission bits not kept";
    const std::string aside = put_aside_name(dir.path());
    ASSERT_EQ(aside.rfind("rqx.rqx.", 0), 0u) << aside;
    EXPECT_EQ(read_file(dir / aside), std::string(5000, 'j') + "\n");
    ASSERT_EQ(unlink((dir / aside).c_str()), 0);
  }
}

TEST_F(RunTest, AFileInWhichNoPairIsSettledIsLeftAsItWas) {
  // Notes rather than pairs: lines a run would rewrite with CR LF, a path
  // with a space, a Ctrl-Z and what follows it.
  const std::string notes =
      "Shopping\r\nmilk eggs\rbread\nmy file.txt backup.txt\n\x1a"
      "end\n";
  const struct {
    const char* name;
    bool earlier_work_file;
    bool read_only;  // a control file that could not be replaced, even were it to be
  } cases[] = {
      {"plain", false, false}, {"earlier work file", true, false}, {"read-only", false, true}};
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(write_file(dir / "notes.txt", notes));
    ASSERT_EQ(chmod((dir / "notes.txt").c_str(), c.read_only ? 0444 : 0644), 0);
    ASSERT_TRUE(set_mtime(dir / "notes.txt", kSameTime));
    if (c.earlier_work_file) {
      ASSERT_TRUE(write_file(dir / "rqx.rqx", "earlier run\n"));
      ASSERT_EQ(chmod((dir / "rqx.rqx").c_str(), 0666), 0);
    }
    const struct stat before = stat_of(dir / "notes.txt");
    Launch l = twinfold({"notes.txt"});
    l.unprivileged = c.read_only;
    Screen prompt;
    EXPECT_EQ(full_run(l, &prompt), 1);
    EXPECT_TRUE(is_summary(prompt, 3, 0, 0, 3));
    EXPECT_TRUE(rows_blank(prompt, 21, 22));  // nothing to say about a replacement
    EXPECT_EQ(read_file(dir / "notes.txt"), notes);
    const struct stat after = stat_of(dir / "notes.txt");
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, kSameTime);
    // An earlier run's work file is put aside, not removed: it may hold its lines.
    std::vector<std::string> names = names_in(dir.path());
    if (c.earlier_work_file && names.size() == 2 && names[1].rfind("rqx.rqx.", 0) == 0) {
      EXPECT_EQ(read_file(dir / names[1]), "earlier run\n");
      ASSERT_EQ(unlink((dir / names[1]).c_str()), 0);
      names.pop_back();
    }
    EXPECT_EQ(names, std::vector<std::string>{"notes.txt"});
    ASSERT_EQ(chmod((dir / "notes.txt").c_str(), 0644), 0);
  }
}

TEST_F(RunTest, ControlFileInAnotherDirectory) {
  ASSERT_EQ(mkdir((dir / "lists").c_str(), 0755), 0);
  const std::string settled = make_in_step_pair(dir);
  ASSERT_TRUE(write_file(dir / "lists/pairs.txt", "m1 n1\n" + kSameLine));
  full_run(twinfold({"lists/pairs.txt"}));
  EXPECT_EQ(read_file(dir / "lists/pairs.txt"), "m1 n1\r\n" + settled);
  EXPECT_EQ(names_in(dir / "lists"), std::vector<std::string>{"pairs.txt"});
  EXPECT_FALSE(exists(dir / "rqx.rqx"));
}

struct KeepCase {
  const char* name;
  std::string control;  // path of the control file
  std::string setup;    // shell commands before the program
  bool unprivileged;
  bool work_complete;  // rqx.rqx holds every refreshed line
};
void PrintTo(const KeepCase& c, std::ostream* os) {
  *os << c.name;
}

class NotReplacedTest : public TwinfoldTest, public ::testing::WithParamInterface<KeepCase> {};

TEST_P(NotReplacedTest, ControlFileKeepsItsContentAndTheScreenSaysWhere) {
  const KeepCase& c = GetParam();
  // A pair in step, so that there is something to record; then pairs of
  // missing files: every other line is carried over.
  std::string content = kSameLine;
  std::string refreshed = make_in_step_pair(dir);
  for (int i = 0; i < 100; ++i) {
    std::string line = "missing_a_" + std::to_string(i) + " missing_b_" + std::to_string(i);
    content += line + "\n";
    refreshed += line + "\r\n";
  }
  if (c.control.find('/') != std::string::npos) {
    ASSERT_EQ(mkdir((dir / "lists").c_str(), 0755), 0);
  }
  ASSERT_TRUE(write_file(dir / c.control, content));
  if (c.unprivileged) {
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  }
  Launch l = twinfold({c.control});
  l.unprivileged = c.unprivileged;
  l.setup = c.setup;
  auto s = start_at_prompt(l);
  Screen prompt;
  run_to_closing_prompt(*s, &prompt);
  std::string all;
  for (const auto& r : prompt.rows) all += r + "\n";
  EXPECT_NE(all.find("rqx.rqx"), std::string::npos) << "the screen should name the work file\n"
                                                    << prompt.dump();
  EXPECT_NE(all.find(c.control), std::string::npos) << "the screen should name the control file\n"
                                                    << prompt.dump();
  s->send_keys("Enter");
  EXPECT_EQ(s->exit_status(), 2);
  // The closing screen keeps the summary and the notice for the shell's
  // prompt, the record of the 100 pairs below it.
  const Screen closing = closing_screen_of(*s);
  EXPECT_TRUE(is_closing_screen(closing));
  EXPECT_TRUE(is_summary_at(closing, 10, 1, std::vector<long long>{101, 0, 1, 100}));
  EXPECT_TRUE(closing.row(11).starts_with("Control file not replaced (")) << closing.dump();
  EXPECT_TRUE(closing.row(12).starts_with(c.control + " is unchanged;")) << closing.dump();
  EXPECT_EQ(read_file(dir / c.control), content);
  if (c.work_complete) {
    EXPECT_EQ(read_file(dir / "rqx.rqx"), refreshed);
  }
  EXPECT_EQ(s->stty_before(), s->stty_after()) << "terminal mode not restored";
}

INSTANTIATE_TEST_SUITE_P(
    Causes, NotReplacedTest,
    ::testing::Values(KeepCase{"control_file_read_only", "pairs.txt", "", true, true},
                      KeepCase{"control_directory_read_only", "lists/pairs.txt", "", true, true},
                      // Writes beyond 1 KiB fail: the work file cannot be completed.
                      KeepCase{"work_file_write_fails", "pairs.txt", "ulimit -f 2; trap '' XFSZ",
                               false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A control file with another name (a hard link): the new lines take this
// name only, and the run says that the other keeps the old lines.
TEST_F(RunTest, ControlFileWithOtherNamesSaysTheyKeepTheOldLines) {
  const std::string settled = make_in_step_pair(dir);
  ASSERT_TRUE(write_file(dir / "pairs.txt", kSameLine));
  ASSERT_EQ(link((dir / "pairs.txt").c_str(), (dir / "other.txt").c_str()), 0);
  const Spawned r = spawn({TWINFOLD_BINARY, "--yes", "pairs.txt"}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "twinfold: pairs.txt had 1 other name (hard links), which keep the old lines\n"
            "twinfold: 1 pair: 0 copied, 1 in step, 0 not settled\n");
  EXPECT_EQ(read_file(dir / "pairs.txt"), settled);
  EXPECT_EQ(read_file(dir / "other.txt"), kSameLine);
}

}  // namespace
}  // namespace e2e
