// Runs that cannot start: the report on the cleared screen, and nothing
// emptied, created or replaced, whatever stands at the control path, at the
// work file or behind the program's standard streams.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ostream>
#include <string>

#include "twinfold_e2e.h"

namespace e2e {
namespace {

// What stands at the control path before the run.
enum class ControlIs { kMissing, kFile, kDirectory, kFifo };
// What stands at rqx.rqx before the run.
// kPlanted: another user's, for anyone to write; kHardLink and kSymlink:
// other names of a.txt.
enum class WorkIs {
  kMissing,
  kDirectory,
  kEarlierRun,
  kTheControlFile,
  kPlanted,
  kFifo,
  kHardLink,
  kSymlink
};

struct RefusedCase {
  const char* name;
  const char* control;  // the path given
  ControlIs control_is = ControlIs::kFile;
  mode_t control_mode = 0644;  // of a control file made
  WorkIs work_is = WorkIs::kMissing;
  mode_t dir_mode = 0;  // the test directory's mode; 0 leaves it
  bool unprivileged = false;
  const char* row1;
  const char* row2;
  const char* redirect = "";  // of the program's standard streams, in sh
};
void PrintTo(const RefusedCase& c, std::ostream* os) {
  *os << c.name;
}

class RefusedStartTest : public TwinfoldTest, public ::testing::WithParamInterface<RefusedCase> {
 protected:
  std::string control() const { return dir / GetParam().control; }
  std::string work() const { return dir / "rqx.rqx"; }

  // What the case has stand at the control path and at rqx.rqx, a.txt, and
  // the test directory's mode.
  void make_files() {
    const RefusedCase& c = GetParam();
    switch (c.control_is) {
      case ControlIs::kMissing:
        break;
      case ControlIs::kFile:
        ASSERT_TRUE(write_file(control(), kContent, c.control_mode));
        break;
      case ControlIs::kDirectory:
        ASSERT_EQ(mkdir(control().c_str(), 0755), 0);
        break;
      case ControlIs::kFifo:
        ASSERT_EQ(mkfifo(control().c_str(), 0644), 0);
        break;
    }
    switch (c.work_is) {
      case WorkIs::kMissing:
      case WorkIs::kTheControlFile:
        break;
      case WorkIs::kDirectory:
        ASSERT_EQ(mkdir(work().c_str(), 0755), 0);
        break;
      case WorkIs::kEarlierRun:
        ASSERT_TRUE(write_file(work(), "earlier run\n"));
        break;
      case WorkIs::kPlanted:
        ASSERT_TRUE(write_file(work(), "earlier run\n"));
        ASSERT_EQ(chown(work().c_str(), 65534, 65534), 0);
        ASSERT_EQ(chmod(work().c_str(), 0666), 0);
        break;
      case WorkIs::kFifo:
        ASSERT_EQ(mkfifo(work().c_str(), 0666), 0);
        break;
      case WorkIs::kHardLink:
      case WorkIs::kSymlink:
        break;  // made with a.txt
    }
    ASSERT_TRUE(write_file(dir / "a.txt", "A"));
    if (c.work_is == WorkIs::kHardLink) {
      ASSERT_EQ(link((dir / "a.txt").c_str(), work().c_str()), 0);
    }
    if (c.work_is == WorkIs::kSymlink) {
      ASSERT_EQ(symlink("a.txt", work().c_str()), 0);
    }
    if (c.dir_mode != 0) {
      ASSERT_EQ(chmod(dir.path().c_str(), c.dir_mode), 0);
    }
  }

  // What stood at the control path is there as it was.
  void expect_control_untouched() const {
    switch (GetParam().control_is) {
      case ControlIs::kMissing:
        EXPECT_FALSE(exists(control()));
        break;
      case ControlIs::kFile:
        EXPECT_EQ(read_file(control()), kContent);
        break;
      case ControlIs::kDirectory:
        EXPECT_TRUE(is_directory(control()));
        EXPECT_EQ(names_in(control()).size(), 0u);
        break;
      case ControlIs::kFifo:
        EXPECT_TRUE(S_ISFIFO(stat_of(control()).st_mode));
        break;
    }
  }

  // What stood at rqx.rqx is there as it was.
  void expect_work_untouched() const {
    switch (GetParam().work_is) {
      case WorkIs::kMissing:
        EXPECT_FALSE(exists(work()));
        break;
      case WorkIs::kDirectory:
        EXPECT_TRUE(is_directory(work()));
        EXPECT_EQ(names_in(work()).size(), 0u);
        break;
      case WorkIs::kEarlierRun:
      case WorkIs::kPlanted:
        EXPECT_EQ(read_file(work()), "earlier run\n");
        break;
      case WorkIs::kFifo:
        EXPECT_TRUE(S_ISFIFO(stat_of(work()).st_mode));
        break;
      case WorkIs::kHardLink:
        EXPECT_EQ(stat_of(work()).st_nlink, 2u);
        EXPECT_EQ(read_file(dir / "a.txt"), "A");
        break;
      case WorkIs::kSymlink:
        struct stat st;
        EXPECT_EQ(lstat(work().c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        EXPECT_EQ(read_file(dir / "a.txt"), "A");
        break;
      case WorkIs::kTheControlFile:
        break;  // the control file's own check
    }
  }

  const std::string kContent = "a.txt b.txt\n";  // of a control file made
};

// Nothing is emptied, created or replaced, and a FIFO does not stall the program.
TEST_P(RefusedStartTest, ReportsOnTheClearedScreenAndTouchesNothing) {
  const RefusedCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(make_files());

  Launch l = twinfold({c.control});
  l.unprivileged = c.unprivileged;
  if (*c.redirect != '\0') l.setup = std::string("exec ") + c.redirect;
  auto s = start_at_prompt(l);
  s->send_keys("Enter");
  EXPECT_EQ(s->exit_status(), 2);
  Screen seen;
  EXPECT_TRUE(s->wait_for(
      [&](const Screen& sc) { return sc.row(1) == c.row1 && sc.row(2) == c.row2; }, &seen))
      << seen.dump();
  EXPECT_TRUE(rows_blank(seen, 3, kRows));
  EXPECT_EQ(seen.cursor_row, 3);
  EXPECT_EQ(seen.cursor_col, 1);
  EXPECT_EQ(s->stty_before(), s->stty_after()) << "terminal mode not restored";

  expect_control_untouched();
  expect_work_untouched();
  for (const std::string& name : names_in(dir.path())) {
    EXPECT_NE(name.rfind("rqx.rqx.", 0), 0u) << name << ": put aside";
  }
  EXPECT_FALSE(exists(dir / "b.txt"));
}

const RefusedCase kRefusedCases[] = {
    {.name = "missing_control",
     .control = "missing.txt",
     .control_is = ControlIs::kMissing,
     .row1 = "control: No such file or directory",
     .row2 = "can not open missing.txt"},
    {.name = "missing_directory",
     .control = "no/such/pairs.txt",
     .control_is = ControlIs::kMissing,
     .row1 = "control: No such file or directory",
     .row2 = "can not open no/such/pairs.txt"},
    {.name = "percent_in_missing_path",
     .control = "100%s%d.txt",
     .control_is = ControlIs::kMissing,
     .row1 = "control: No such file or directory",
     .row2 = "can not open 100%s%d.txt"},
    {.name = "unreadable_control",
     .control = "pairs.txt",
     .control_mode = 0200,
     .dir_mode = 0777,
     .unprivileged = true,
     .row1 = "control: Permission denied",
     .row2 = "can not open pairs.txt"},
    {.name = "control_is_a_directory",
     .control = "pairs.d",
     .control_is = ControlIs::kDirectory,
     .row1 = "control: Is a directory",
     .row2 = "can not open pairs.d"},
    {.name = "control_is_a_fifo",
     .control = "pairs.fifo",
     .control_is = ControlIs::kFifo,
     .row1 = "control: Not a regular file",
     .row2 = "can not open pairs.fifo"},
    {.name = "control_is_the_work_file",
     .control = "rqx.rqx",
     .work_is = WorkIs::kTheControlFile,
     .row1 = "work: it is the control file itself",
     .row2 = "can not open work file"},
    {.name = "work_file_is_a_directory",
     .control = "pairs.txt",
     .work_is = WorkIs::kDirectory,
     .row1 = "work: Is a directory",
     .row2 = "can not open work file"},
    // Only a work file of the user's own is put aside; any other is refused.
    {.name = "work_file_of_another_user_read_only",
     .control = "pairs.txt",
     .work_is = WorkIs::kEarlierRun,
     .dir_mode = 0777,
     .unprivileged = true,
     .row1 = "work: it belongs to another user",
     .row2 = "can not open work file"},
    {.name = "work_file_planted_by_another_user",
     .control = "pairs.txt",
     .work_is = WorkIs::kPlanted,
     .dir_mode = 01777,
     .row1 = "work: it belongs to another user",
     .row2 = "can not open work file"},
    {.name = "work_file_is_a_fifo",
     .control = "pairs.txt",
     .work_is = WorkIs::kFifo,
     .row1 = "work: Not a regular file",
     .row2 = "can not open work file"},
    {.name = "work_file_is_a_hard_link",
     .control = "pairs.txt",
     .work_is = WorkIs::kHardLink,
     .row1 = "work: it has other hard links",
     .row2 = "can not open work file"},
    {.name = "work_file_is_a_symbolic_link",
     .control = "pairs.txt",
     .work_is = WorkIs::kSymlink,
     .row1 = "work: it is a symbolic link",
     .row2 = "can not open work file"},
    {.name = "directory_not_writable",
     .control = "pairs.txt",
     .dir_mode = 0755,
     .unprivileged = true,
     .row1 = "work: Permission denied",
     .row2 = "can not open work file"},
    // A standard stream that writes to the work or control file would put
    // the run's reports into the new control file.
    {.name = "standard_output_is_the_work_file",
     .control = "pairs.txt",
     .work_is = WorkIs::kEarlierRun,
     .row1 = "work: standard output writes to it",
     .row2 = "can not open work file",
     .redirect = ">>rqx.rqx"},
    {.name = "standard_error_is_the_work_file",
     .control = "pairs.txt",
     .work_is = WorkIs::kEarlierRun,
     .row1 = "work: standard error writes to it",
     .row2 = "can not open work file",
     .redirect = "2>>rqx.rqx"},
    {.name = "standard_output_is_the_control_file",
     .control = "pairs.txt",
     .row1 = "control: standard output writes to it",
     .row2 = "can not open pairs.txt",
     .redirect = ">>pairs.txt"},
    {.name = "both_streams_are_the_control_file",
     .control = "pairs.txt",
     .row1 = "control: standard output writes to it",
     .row2 = "can not open pairs.txt",
     .redirect = ">>pairs.txt 2>&1"},
};

INSTANTIATE_TEST_SUITE_P(Failures, RefusedStartTest, ::testing::ValuesIn(kRefusedCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
