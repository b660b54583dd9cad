// The run's own control and work files, under any name, are never a copy's
// source or target while their streams are open; closed, they are files
// like any other.
#include "sync/run_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "os/text_file.h"
#include "sync/temp_dir_test.h"

namespace {

using sync_test::CapturedStdout;
using sync_test::stamp_of;
using sync_test::Words;
using sync_test::words_of;
using test_support::read_file;

// The stamps rise from control (kOld) through newer (kNew) to work (kLater), so a pair of two
// different existing files has a newer side that could be copied if nothing were held.
constexpr Words kOld = words_of(2001, 5, 6, 7, 8, 10);
constexpr Words kNew = words_of(2024, 2, 29, 12, 0, 0);
constexpr Words kLater = words_of(2025, 1, 2, 3, 4, 6);

class RunFilesTest : public sync_test::TempDirTest {};

TEST_F(RunFilesTest, OpenControlAndWorkFilesAreNeverCopied) {
  const std::string control_text = "the control file\n";
  make("control", control_text, kOld);
  make("newer", "newer than the control file", kNew);
  // The target is relative to the link's own directory, so it resolves whatever the working
  // directory is.
  ASSERT_EQ(symlink("control", path("link").c_str()), 0);
  // A second name for the same inode, with no link to follow: only the device and inode give it
  // away.
  ASSERT_EQ(link(path("control").c_str(), path("hard").c_str()), 0);
  auto control = std::make_unique<TextReader>();
  auto work = std::make_unique<TextWriter>();
  ASSERT_TRUE(text_open_read(*control, path("control").c_str()).ok());
  ASSERT_TRUE(text_open_work(*work, path("work").c_str()).ok());
  // Both descriptors must be open by now, since the ids come from fstat on them; writing to work
  // later does not change its inode.
  run_files_.hold(control->fd.get(), work->fd.get());
  text_write(*work, "half a run\n");
  // The newest file here.
  ASSERT_TRUE(test_support::set_file_stamp(path("work"), kLater.date, kLater.time));

  const struct {
    const char* a;
    const char* b;
    const char* why;
  } cases[] = {
      {"newer", "control", "over the control file"},
      {"newer", "link", "over the control file through a symbolic link"},
      {"hard", "newer", "over the control file through a hard link"},
      {"control", "missing", "the control file copied out"},
      {"newer", "work", "the work file copied out"},
      {"work", "missing", "the work file copied to a new file"},
      {"newer", "./work", "the work file under another name"},
      {"control", "control", "the control file on both sides"},
      {"control", "./control", "the control file on both sides, spelt two ways"},
      {"hard", "link", "the control file on both sides through links"},
      {"work", "./work", "the work file on both sides"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    set_line(path(c.a) + " " + path(c.b) + "\n");
    CapturedStdout out;
    // Each row has a run file on at least one side, so 'E' is expected throughout, even where both
    // paths are one file.
    EXPECT_EQ(run_pair(), 'E');
    EXPECT_EQ(read_file(path("control")), control_text);
    EXPECT_EQ(stamp_of(path("control")), kOld);
    EXPECT_EQ(read_file(path("newer")), "newer than the control file");
    // A refused pair must leave nothing behind, neither the absent target nor a temporary file.
    EXPECT_NE(access(path("missing").c_str(), F_OK), 0);
    EXPECT_TRUE(temp_files().empty());
  }

  // Once the run lets them go, they are ordinary files.
  run_files_.release();
  control->fd.close();
  EXPECT_TRUE(text_close(*work).ok());
  text_release_lock(*work);
  set_line(path("newer") + " " + path("control") + "\n");
  // The pair refused in the table's first row now goes through: 'B' comes with control, the second
  // path, taking newer's content.
  EXPECT_EQ(run_pair(), 'B');
  EXPECT_EQ(read_file(path("control")), "newer than the control file");
}

}  // namespace
