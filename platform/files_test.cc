/*
 * Checks, on real files in a temporary directory, which paths open for reading and how a
 * TextWriter treats its work file: emptied and locked at the open, refused when it is a directory
 * or a link, and reporting a failed write when closed.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>

#include "platform/text_file.h"

namespace {

// Gives each test an empty directory of its own, removed afterwards with whatever the test left in
// it, so the tests can use the same file names.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/twf-files-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string dir_;
};

TEST_F(FilesTest, OnlyRegularFilesOpen) {
  std::string fifo = dir_ + "/fifo";
  // Nothing ever opens this FIFO for writing, so a blocking open for reading would hang the test.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string file = dir_ + "/file";
  Fd(open(file.c_str(), O_WRONLY | O_CREAT, 0600));
  const struct {
    std::string path;
    bool opens;
    int error;  // of the status
  } cases[] = {
      {file, true, 0},         {dir_, false, 0},
      {fifo, false, 0},  // and does not block
      {"/dev/null", false, 0}, {dir_ + "/missing", false, ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Fd fd;
    FileInfo info;
    EXPECT_EQ(open_regular_read(c.path.c_str(), fd, info).error, c.error);
    EXPECT_EQ(fd.is_open(), c.opens);
    EXPECT_EQ(info.present, c.opens);
    // A status query tells the same without opening anything.
    FileInfo queried;
    EXPECT_EQ(query_file(c.path.c_str(), queried).error, c.error);
    EXPECT_EQ(queried.present, c.opens);
    if (c.opens) {
      EXPECT_TRUE(same_version(info, queried, true));
    }
  }
}

TEST_F(FilesTest, WorkFileIsEmptiedAndLocked) {
  std::string path = dir_ + "/rqx.rqx";
  Fd(open(path.c_str(), O_WRONLY | O_CREAT, 0600)).get();
  {
    Fd old(open(path.c_str(), O_WRONLY));
    // Eleven bytes, more than the six written later: without the emptying, the size checked below
    // would still be 11.
    ASSERT_EQ(write(old.get(), "old content", 11), 11);
  }
  TextWriter* first = new TextWriter;
  TextWriter* second = new TextWriter;
  ASSERT_TRUE(text_open_work(*first, path.c_str()).ok());
  text_write(*first, "a\nb\n");
  // A second run must not empty the first's work file.
  EXPECT_EQ(text_open_work(*second, path.c_str()).error, EWOULDBLOCK);
  ASSERT_TRUE(text_close(*first).ok());
  // The lock outlives the close until released.
  EXPECT_EQ(text_open_work(*second, path.c_str()).error, EWOULDBLOCK);
  text_release_lock(*first);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 6);  // "a\r\nb\r\n", old content gone
  EXPECT_TRUE(text_open_work(*second, path.c_str()).ok());
  delete first;
  delete second;
}

TEST_F(FilesTest, WorkFileThatIsADirectoryFails) {
  std::string path = dir_ + "/rqx.rqx";
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  TextWriter* w = new TextWriter;
  EXPECT_EQ(text_open_work(*w, path.c_str()).error, EISDIR);
  delete w;
}

// A link named like the work file is refused: following a symbolic one, or
// emptying a hard one, would destroy the user's file of the other name.
TEST_F(FilesTest, WorkFileThatIsALinkIsRefused) {
  // symlink and link both take the existing file first and the new name second, so one pointer
  // type serves both cases.
  const struct {
    const char* why;
    int (*make_link)(const char* to, const char* name);
    int err;
  } cases[] = {{"symbolic link", symlink, ELOOP}, {"hard link", link, EMLINK}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    std::string other = dir_ + "/other.txt", path = dir_ + "/rqx.rqx";
    {
      Fd fd(open(other.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
      ASSERT_EQ(write(fd.get(), "precious", 8), 8);
    }
    ASSERT_EQ(c.make_link(other.c_str(), path.c_str()), 0);
    TextWriter* w = new TextWriter;
    EXPECT_EQ(text_open_work(*w, path.c_str()).error, c.err);
    delete w;
    struct stat st;
    ASSERT_EQ(stat(other.c_str(), &st), 0);
    // Still the 8 bytes of "precious": the refusal came before anything was truncated.
    EXPECT_EQ(st.st_size, 8);
    // Frees the name for the next case, whose link call would otherwise fail with EEXIST.
    ASSERT_EQ(unlink(path.c_str()), 0);
  }
}

TEST_F(FilesTest, FullDiskIsReported) {
  // RLIMIT_FSIZE makes writes past the limit fail, without privileges.
  std::string path = dir_ + "/rqx.rqx";
  // The limit is set in a child, so that the test process and the tests after this one keep their
  // own.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // By default SIGXFSZ kills the process; ignored, it lets the write fail with EFBIG.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = {1000, 1000};
    setrlimit(RLIMIT_FSIZE, &lim);
    TextWriter* w = new TextWriter;
    if (!text_open_work(*w, path.c_str()).ok()) _exit(3);
    std::string line(100, 'x');
    // Each line takes 102 bytes with its CR LF, so 100 lines make 10200, far past the limit of
    // 1000. No write is checked here: the error has to be kept and come out of text_close.
    for (int i = 0; i < 100; ++i) text_write(*w, line + "\n");
    const Status closed = text_close(*w);
    // The exit code carries the result to the parent: 1 is the expected EFBIG, 0 a failure that
    // went unnoticed, 4 another error, and 3 above a work file that did not open. _exit skips the
    // exit handlers inherited from the test process.
    _exit(closed.ok() ? 0 : (closed.error == EFBIG ? 1 : 4));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // False if a signal ended the child, as SIGXFSZ would if it were not ignored.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

}  // namespace
