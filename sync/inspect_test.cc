/*
 * Checks what an inspection learns about a pair from status queries on real files in a temporary
 * directory. The fixture makes one entry of each kind a path can name; each test then sets a
 * control line, has the pair inspected, and reads the presence, stamp words, stamp text and size
 * left in st_. Refused lines must give action 'E' with neither side present, while a missing file
 * is an ordinary result with action ' '. The last test watches the files themselves to show that
 * none is opened.
 */
#include "sync/inspect.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "os/fd.h"
#include "sync/temp_dir_test.h"

namespace {

using sync_test::CapturedStdout;
using sync_test::stamp_text;
using sync_test::Words;
using sync_test::words_of;

// Both times end in an even second, since a stamp drops the odd one: 23:59:58 and 12:00:00 come
// back unchanged and can be compared exactly.
constexpr Words kOld = words_of(1999, 12, 31, 23, 59, 58);
constexpr Words kNew = words_of(2024, 2, 29, 12, 0, 0);

class InspectTest : public sync_test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // The ten bytes and mode 0640 are what later tests expect as size and permission bits, so
    // change them together.
    make("file", "0123456789", kOld, 0640);
    make("empty", "", kNew, 0600);
    ASSERT_EQ(mkdir(path("dir").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
    ASSERT_EQ(symlink("file", path("link").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", path("dangling").c_str()), 0);
  }
};

TEST_F(InspectTest, OnlyRegularFilesArePresentAndEachPresentSideIsFilled) {
  const struct {
    const char* a;
    const char* b;
    bool open_a, open_b;  // present
  } cases[] = {
      {"file", "empty", true, true},     {"missing", "file", false, true},
      {"file", "missing", true, false},  {"missing", "missing", false, false},
      {"dir", "file", false, true},      {"file", "fifo", true, false},  // the open must not block
      {"link", "dangling", true, false}, {"/dev/null", "file", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " " + c.b);
    auto name = [&](const char* n) { return n[0] == '/' ? std::string(n) : path(n); };
    set_line(name(c.a) + " " + name(c.b) + "\n");
    // inspect() resets a and b but leaves the key texts of an absent side alone, so a key from the
    // previous case would still be here when the empty string is expected.
    st_.keya[0] = st_.keyb[0] = '\0';
    inspect_pair(*rec_, st_);
    EXPECT_EQ(st_.action_sw, ' ');
    ASSERT_EQ(st_.a.present, c.open_a);
    ASSERT_EQ(st_.b.present, c.open_b);
    // Each case with A present reaches "file", directly or through "link", so one set of expected
    // values serves them all.
    if (c.open_a) {
      EXPECT_STREQ(st_.keya, stamp_text(kOld).c_str());
      EXPECT_EQ((Words{st_.dda, st_.tta}), kOld);
      EXPECT_EQ(st_.fsa, 10);
      EXPECT_EQ(st_.a.mode & 07777, 0640u);
    } else {
      EXPECT_STREQ(st_.keya, "");  // a side without a file is not filled
    }
    if (c.open_b) {
      const bool empty = std::strcmp(c.b, "empty") == 0;
      EXPECT_STREQ(st_.keyb, stamp_text(empty ? kNew : kOld).c_str());
      EXPECT_EQ((Words{st_.ddb, st_.ttb}), empty ? kNew : kOld);
      EXPECT_EQ(st_.fsb, empty ? 0 : 10);
    } else {
      EXPECT_STREQ(st_.keyb, "");
    }
  }
}

TEST_F(InspectTest, BothPathsNamingOneFileGiveEqualStampsAndSizes) {
  set_line(path("file") + " " + path("link") + "\n");
  inspect_pair(*rec_, st_);
  ASSERT_TRUE(st_.a.present && st_.b.present);
  EXPECT_STREQ(st_.keya, st_.keyb);
  EXPECT_EQ(st_.fsa, st_.fsb);
}

TEST_F(InspectTest, FractionAndOddSecondAreDropped) {
  // The file gets 12:00:01.999999999, which must still read as 12:00:00; rounding up would give
  // 12:00:02.
  const time_t t = time_from_stamp_words(kNew.date, kNew.time) + 1;
  struct timespec times[2] = {{0, UTIME_OMIT}, {t, 999999999}};
  ASSERT_EQ(utimensat(AT_FDCWD, path("file").c_str(), times, 0), 0);
  set_line(path("file") + " " + path("missing"));
  inspect_pair(*rec_, st_);
  EXPECT_STREQ(st_.keya, stamp_text(kNew).c_str());
}

TEST_F(InspectTest, ALineThatNamesNoPairQueriesNothing) {
  // The first two lines name files that exist, so an absent side there shows that no query was
  // made, not that nothing was found.
  const struct {
    std::string line;
    bool too_long;
  } cases[] = {
      {path("file") + " " + path("file"), true},  // only the start of a line
      {path("file") + " " + path("empty") + " backup.txt\n", false},
      {path("file") + " " + path("missing") + " 2020-01-02 03:04:06 17 more\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    set_line(c.line);
    control_rec_->too_long = c.too_long;
    // The inspector reads too_long from rec_, so the line is split again once the flag is set.
    split_control_line(*control_rec_, *rec_);
    inspect_pair(*rec_, st_);
    EXPECT_EQ(st_.action_sw, 'E');
    EXPECT_FALSE(st_.a.present);
    EXPECT_FALSE(st_.b.present);
  }
}

// A line with an empty path names no pair: it is refused before any query,
// with the words for what it lacks, and kept as read.
TEST_F(InspectTest, ALineWithAnEmptyPathIsRefusedForWhatItLacks) {
  const struct {
    std::string line;
    const char* reason;
  } cases[] = {
      {path("file") + "\n", "the line names only one path"},
      {path("file") + "   \n", "the line names only one path"},
      {path("file"), "the line names only one path"},
      {path("missing") + "\n", "the line names only one path"},
      {std::string(" ") + path("file") + "\n", "the line names only one path"},
      {path("file") + std::string("\0", 1) + path("empty") + "\n", "the line names only one path"},
      {path("file") + " " + std::string("\0", 1) + path("empty") + "\n",
       "the line names only one path"},
      {"\n", "the line names no path"},
      {"   \n", "the line names no path"},
      {std::string("\0", 1) + path("file") + " " + path("empty") + "\n", "the line names no path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_LT(c.line.size(), sizeof control_rec_->text);
    // Copied by length, because some lines hold a NUL and a string copy would stop there; len
    // counts the bytes after it too, which lets the final comparison cover the whole line.
    std::memcpy(control_rec_->text, c.line.data(), c.line.size());
    control_rec_->text[c.line.size()] = '\0';
    control_rec_->len = c.line.size();
    split_control_line(*control_rec_, *rec_);
    char action = ' ';
    {
      CapturedStdout out;  // the error line, kept out of the test's log
      action = run_pair();
    }
    EXPECT_EQ(action, 'E');
    EXPECT_STREQ(reason_text(st_.reason).text, c.reason);
    EXPECT_FALSE(st_.a.present || st_.b.present) << "nothing is queried";
    EXPECT_EQ(line(), c.line);
  }
  EXPECT_TRUE(temp_files().empty());
  EXPECT_EQ(test_support::read_file(path("file")), "0123456789");
}

TEST_F(InspectTest, SizesBeyond32BitsAreKept) {
  // 3221225472 is above 2147483647, so a size kept in a signed 32-bit integer would come out
  // negative.
  constexpr int64_t kThreeGiB = int64_t{3} << 30;
  Fd big(open(path("big").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  ASSERT_EQ(ftruncate(big.get(), kThreeGiB), 0);  // sparse: nothing is written
  big.close();
  set_line(path("big") + " " + path("file"));
  inspect_pair(*rec_, st_);
  EXPECT_EQ(st_.fsa, kThreeGiB);
}

// Inspection learns everything from status queries: it opens no file, so a
// device or FIFO whose open has effects is never touched, and a file that
// cannot be read is still seen to be there.
TEST_F(InspectTest, OpensNothing) {
  // Without permission bits an ordinary user cannot open the file, yet its status needs only
  // search permission on the directory.
  ASSERT_EQ(chmod(path("empty").c_str(), 0), 0);
  Fd watch(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  ASSERT_TRUE(watch.is_open());
  for (const char* name : {"file", "empty", "fifo", "dir"}) {
    // A watch follows the inode, so opening "file" by way of "link" would be noticed as well.
    ASSERT_GE(inotify_add_watch(watch.get(), path(name).c_str(), IN_OPEN | IN_ACCESS), 0) << name;
  }
  for (const char* line : {"file empty", "fifo dir", "link empty"}) {
    const std::string text(line);
    const size_t space = text.find(' ');
    set_line(path(text.substr(0, space)) + " " + path(text.substr(space + 1)) + "\n");
    inspect_pair(*rec_, st_);
  }
  // st_ holds the last pair inspected, "link empty".
  EXPECT_TRUE(st_.a.present && st_.b.present);  // the unreadable file is there all the same
  char events[4096];
  // With no event queued, the non-blocking read fails at once and returns -1; a blocking one would
  // wait forever just when the test should pass.
  EXPECT_LT(read(watch.get(), events, sizeof events), 0) << "a file was opened";
}

}  // namespace
