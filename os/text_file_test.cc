#include "os/text_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "os/fd.h"
#include "tests/support/file_helpers.h"
#include "tests/support/temp_dir.h"

namespace {

// The lines text_read_line gives, at most max characters each, until it gives none.
std::vector<std::string> by_lines(const std::string& path, size_t max) {
  auto r = std::make_unique<TextReader>();
  EXPECT_TRUE(text_open_read(*r, path.c_str()).ok());
  std::vector<std::string> lines;
  std::string buf(max, '\0');
  for (size_t n; (n = text_read_line(*r, buf.data(), max)) > 0;) lines.push_back(buf.substr(0, n));
  return lines;
}

// The same cut from what text_getc gives one character at a time.
std::vector<std::string> by_chars(const std::string& path, size_t max) {
  auto r = std::make_unique<TextReader>();
  EXPECT_TRUE(text_open_read(*r, path.c_str()).ok());
  std::vector<std::string> lines;
  std::string line;
  for (int c; (c = text_getc(*r)) != kTextEnd;) {
    line += static_cast<char>(c);
    if (c == '\n' || line.size() == max) {
      lines.push_back(line);
      line.clear();
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// Reading a line at a time keeps the text conventions exactly as reading
// characters does: CRs dropped anywhere, a Ctrl-Z ends the text, a line cut
// at the limit, lines across the stream's block boundary.
TEST(TextReadLine, GivesWhatReadingCharactersGives) {
  std::string across_blocks;
  while (across_blocks.size() < 3 * kStreamBlock) {
    across_blocks += "pair " + std::to_string(across_blocks.size()) + " b\r\n";
  }
  const struct {
    const char* name;
    std::string text;
    size_t max;
  } cases[] = {
      {"plain", "a b\nc d\n", 100},
      {"carriage returns", "a\r b\r\r\n\rc\r", 100},
      {"ctrl-z ends it", "a b\nc\x1a d\n", 100},
      {"no line feed at the end", "a b\nlast", 100},
      {"cut at the limit", "0123456789\nab\n", 4},
      {"NUL kept", std::string("a\0b\n", 4), 100},
      {"across blocks", across_blocks, 1000},
      {"empty", "", 100},
  };
  test_support::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / "text";
    ASSERT_TRUE(test_support::write_file(path, c.text));
    EXPECT_EQ(by_lines(path, c.max), by_chars(path, c.max));
  }
}

// The control file's lock keeps a second reader out, and outlives the close
// of the descriptor read from: the run closes it before the replacement.
TEST(TextLock, HeldPastTheCloseUntilReleased) {
  test_support::TempDir dir;
  const std::string path = dir / "pairs.txt";
  ASSERT_TRUE(test_support::write_file(path, "a b\n"));
  auto first = std::make_unique<TextReader>();
  auto second = std::make_unique<TextReader>();
  ASSERT_TRUE(text_open_read(*first, path.c_str()).ok());
  ASSERT_TRUE(text_open_read(*second, path.c_str()).ok());
  ASSERT_TRUE(text_lock(*first).ok());
  EXPECT_EQ(text_lock(*second).error, EWOULDBLOCK);
  first->fd.close();
  EXPECT_EQ(text_lock(*second).error, EWOULDBLOCK);
  text_release_lock(*first);
  EXPECT_TRUE(text_lock(*second).ok());
}

// The work file and a text written to the limit of the disk.
class WorkFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty()) << "cannot make a temporary directory";
  }

  test_support::TempDir dir_;
};

// A work file an earlier run left is renamed aside, never emptied: it may
// hold the only copy of that run's lines. One a run still holds is left alone.
TEST_F(WorkFileTest, LeftoverIsPutAsideAndAHeldOneIsLeftAlone) {
  std::string path = dir_ / "rqx.rqx";
  ASSERT_TRUE(test_support::write_file(path, "old content"));
  auto first = std::make_unique<TextWriter>();
  auto second = std::make_unique<TextWriter>();
  std::string aside;
  ASSERT_TRUE(text_open_work(*first, path.c_str(), &aside).ok());
  ASSERT_EQ(aside.rfind(path + ".", 0), 0u) << aside;
  EXPECT_EQ(aside.size(), path.size() + 16);  // .YYYYMMDD-HHMMSS
  EXPECT_EQ(test_support::read_file(aside), "old content");
  text_write(*first, "a\nb\n");
  // A second run must not touch the first's work file.
  std::string second_aside;
  EXPECT_EQ(text_open_work(*second, path.c_str(), &second_aside).error, EWOULDBLOCK);
  ASSERT_TRUE(text_close(*first).ok());
  // The lock outlives the close until released.
  EXPECT_EQ(text_open_work(*second, path.c_str(), &second_aside).error, EWOULDBLOCK);
  EXPECT_TRUE(second_aside.empty());
  EXPECT_EQ(test_support::read_file(path), "a\r\nb\r\n");
  text_release_lock(*first);
  // Released, it is a leftover too, put aside beside the first in the same second or later.
  ASSERT_TRUE(text_open_work(*second, path.c_str(), &second_aside).ok());
  EXPECT_NE(second_aside, aside);
  EXPECT_EQ(test_support::read_file(second_aside), "a\r\nb\r\n");
  EXPECT_EQ(test_support::read_file(aside), "old content");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
}

// The work file holds the control file's lines, which may be private: it is
// made for its owner alone, whatever the umask lets through.
TEST_F(WorkFileTest, WorkFileIsMadeForItsOwnerAlone) {
  const std::string path = dir_ / "rqx.rqx";
  const mode_t old_umask = umask(0);
  auto w = std::make_unique<TextWriter>();
  const Status opened = text_open_work(*w, path.c_str());
  umask(old_umask);
  ASSERT_TRUE(opened.ok());
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(WorkFileTest, WorkFileThatIsADirectoryFails) {
  std::string path = dir_ / "rqx.rqx";
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  auto w = std::make_unique<TextWriter>();
  EXPECT_EQ(text_open_work(*w, path.c_str()).error, EISDIR);
}

// A link named like the work file is refused: following a symbolic one, or
// emptying a hard one, would destroy the user's file of the other name.
TEST_F(WorkFileTest, WorkFileThatIsALinkIsRefused) {
  const struct {
    const char* why;
    int (*make_link)(const char* to, const char* name);
    int err;
  } cases[] = {{"symbolic link", symlink, ELOOP}, {"hard link", link, EMLINK}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    std::string other = dir_ / "other.txt", path = dir_ / "rqx.rqx";
    {
      Fd fd(open(other.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
      ASSERT_EQ(write(fd.get(), "precious", 8), 8);
    }
    ASSERT_EQ(c.make_link(other.c_str(), path.c_str()), 0);
    auto w = std::make_unique<TextWriter>();
    EXPECT_EQ(text_open_work(*w, path.c_str()).error, c.err);
    struct stat st;
    ASSERT_EQ(stat(other.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 8);
    ASSERT_EQ(unlink(path.c_str()), 0);
  }
}

// Anything at the work file's name but a leftover of the user's own is
// refused and left as it is: a FIFO (without blocking on it), a file
// another user planted for anyone to write.
TEST_F(WorkFileTest, WhatIsNoLeftoverOfTheUsersIsRefused) {
  const struct {
    const char* why;
    bool fifo;
    int err;
  } cases[] = {{"FIFO", true, EINVAL}, {"another user's file", false, EPERM}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string path = dir_ / "rqx.rqx";
    if (c.fifo) {
      ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
    } else {
      if (geteuid() != 0) continue;  // needs root to give a file away
      ASSERT_TRUE(test_support::write_file(path, "planted"));
      ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
      ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    }
    auto w = std::make_unique<TextWriter>();
    std::string aside;
    EXPECT_EQ(text_open_work(*w, path.c_str(), &aside).error, c.err);
    EXPECT_TRUE(aside.empty());
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_EQ(S_ISFIFO(st.st_mode), c.fifo);
    if (!c.fifo) {
      EXPECT_EQ(test_support::read_file(path), "planted");
    }
    EXPECT_EQ(test_support::names_in(dir_.path()).size(), 1u);
    ASSERT_EQ(unlink(path.c_str()), 0);
  }
}

TEST_F(WorkFileTest, FullDiskIsReported) {
  // RLIMIT_FSIZE makes writes past the limit fail, without privileges.
  std::string path = dir_ / "rqx.rqx";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = {1000, 1000};
    setrlimit(RLIMIT_FSIZE, &lim);
    auto w = std::make_unique<TextWriter>();
    if (!text_open_work(*w, path.c_str()).ok()) _exit(3);
    std::string line(100, 'x');
    for (int i = 0; i < 100; ++i) text_write(*w, line + "\n");
    const Status closed = text_close(*w);
    _exit(closed.ok() ? 0 : (closed.error == EFBIG ? 1 : 4));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

}  // namespace
