/*
 * Checks on real files that open_read and stat agree about what is a regular file, and that the
 * information from both describes the same version.
 */
#include "os/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "os/real_file_system.h"
#include "tests/support/temp_dir.h"

namespace {

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty()) << "cannot make a temporary directory";
  }

  test_support::TempDir dir_;
};

TEST_F(FilesTest, OnlyRegularFilesOpen) {
  std::string fifo = dir_ / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string file = dir_ / "file";
  Fd(open(file.c_str(), O_WRONLY | O_CREAT, 0600));
  const struct {
    std::string path;
    bool opens;
    // Zero does not mean opened: a directory, a FIFO or a device gives 0 with no descriptor, and
    // only the missing path gives an error.
    int error;  // of the status
  } cases[] = {
      {file, true, 0},         {dir_.path(), false, 0},
      {fifo, false, 0},  // and does not block
      {"/dev/null", false, 0}, {dir_ / "missing", false, ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    RealFileSystem fs;
    int opened = -1;
    FileInfo info;
    EXPECT_EQ(fs.open_read(c.path.c_str(), opened, info).error, c.error);
    const FileHandle fd(&fs, opened);
    EXPECT_EQ(fd.is_open(), c.opens);
    EXPECT_EQ(info.present, c.opens);
    // A status query tells the same without opening anything.
    FileInfo queried;
    EXPECT_EQ(fs.stat(c.path.c_str(), queried).error, c.error);
    EXPECT_EQ(queried.present, c.opens);
    if (c.opens) {
      // Nothing touches the file between the two queries, so even the status-change time has to
      // match.
      EXPECT_TRUE(same_version(info, queried, true));
    }
  }
}

}  // namespace
