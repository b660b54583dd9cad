#include "os/dir_stat.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "os/real_file_system.h"
#include "tests/support/file_helpers.h"
#include "tests/support/temp_dir.h"

namespace {

// The real file system, counting the queries made relative to a directory.
class CountingFs final : public RealFileSystem {
 public:
  Status stat_at(int dirfd, const char* name, FileInfo& info) override {
    ++relative;
    return RealFileSystem::stat_at(dirfd, name, info);
  }
  std::atomic<int> relative{0};
};

class DirStatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty()) << "cannot make a temporary directory";
  }
  std::string p(const std::string& name) const { return dir_ / name; }
  // The query's answer is the one a query by path gives now.
  void expect_as_by_path(int side, const std::string& path) {
    FileInfo got, want;
    const Status got_status = stat_.stat(side, path.c_str(), got);
    const Status want_status = fs_.RealFileSystem::stat(path.c_str(), want);
    EXPECT_EQ(got_status.error, want_status.error) << path;
    EXPECT_EQ(got.present, want.present) << path;
    EXPECT_EQ(got.dev, want.dev) << path;
    EXPECT_EQ(got.ino, want.ino) << path;
    EXPECT_EQ(got.size, want.size) << path;
  }
  test_support::TempDir dir_;
  CountingFs fs_;
  DirStat stat_{fs_};
};

// Runs of queries in one directory answer as queries by path do, whatever
// the last name is; the plain names are asked relative to the directory.
TEST_F(DirStatTest, AnswersAsAQueryByPathDoes) {
  ASSERT_EQ(::mkdir(p("d").c_str(), 0755), 0);
  ASSERT_TRUE(test_support::write_file(p("d/f"), "four"));
  ASSERT_EQ(::mkdir(p("d/sub").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("f", p("d/link").c_str()), 0);
  ASSERT_EQ(::symlink("gone", p("d/dangling").c_str()), 0);
  ASSERT_EQ(::symlink("d", p("to-d").c_str()), 0);
  const char* const names[] = {"d/f", "d/missing", "d/link", "d/dangling", "d/sub", "d/sub/",
                               "d/.", "d/..",      "d//f",   "to-d/f",     "d/f/x", "nodir/f"};
  for (const char* name : names) {
    for (int run = 0; run < 3; ++run) expect_as_by_path(0, p(name));
  }
  expect_as_by_path(1, "/");
  EXPECT_GT(fs_.relative.load(), 0);
}

// The two sides keep a directory each: pairs alternating between a/ and b/
// are asked relative to both.
TEST_F(DirStatTest, EachSideKeepsItsOwnDirectory) {
  ASSERT_EQ(::mkdir(p("a").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(p("b").c_str(), 0755), 0);
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(test_support::write_file(p("a/" + std::to_string(i)), "a"));
    if (i % 2 == 0) {
      ASSERT_TRUE(test_support::write_file(p("b/" + std::to_string(i)), "bb"));
    }
  }
  for (int i = 0; i < 20; ++i) {
    expect_as_by_path(0, p("a/" + std::to_string(i)));
    expect_as_by_path(1, p("b/" + std::to_string(i)));
  }
  EXPECT_GE(fs_.relative.load(), 2 * 20 - 2 * 2);  // all but the first of each side's run
}

// A directory replaced under the run (renamed away, another made in its
// place) is followed by path within kRevalidateEvery queries, and from then
// on; a directory that goes away is answered as missing the same way.
TEST_F(DirStatTest, ADirectoryReplacedUnderTheRunIsFollowed) {
  ASSERT_EQ(::mkdir(p("d").c_str(), 0755), 0);
  ASSERT_TRUE(test_support::write_file(p("d/f"), "old"));
  for (int i = 0; i < 3; ++i) expect_as_by_path(0, p("d/f"));
  ASSERT_EQ(std::rename(p("d").c_str(), p("d.old").c_str()), 0);
  ASSERT_EQ(::mkdir(p("d").c_str(), 0755), 0);
  ASSERT_TRUE(test_support::write_file(p("d/f"), "the new one"));
  FileInfo now;
  ASSERT_TRUE(fs_.RealFileSystem::stat(p("d/f").c_str(), now).ok());
  int stale = 0;
  bool followed = false;
  for (int i = 0; i < 2 * DirStat::kRevalidateEvery; ++i) {
    FileInfo got;
    ASSERT_TRUE(stat_.stat(0, p("d/f").c_str(), got).ok());
    if (got.ino == now.ino) {
      followed = true;
    } else {
      ++stale;
      EXPECT_FALSE(followed) << "query " << i << " went back to the old directory";
    }
  }
  EXPECT_TRUE(followed);
  EXPECT_LT(stale, DirStat::kRevalidateEvery);
  // Gone altogether: missing within as many queries, as by path.
  ASSERT_EQ(std::rename(p("d").c_str(), p("d.new").c_str()), 0);
  FileInfo got;
  Status last;
  for (int i = 0; i < DirStat::kRevalidateEvery; ++i) last = stat_.stat(0, p("d/f").c_str(), got);
  EXPECT_EQ(last.error, ENOENT);
}

// Threads querying at once share the descriptors: their answers are as by
// path, and a directory replaced under them is followed by all of them.
TEST_F(DirStatTest, ThreadsQueryingAtOnceFollowAReplacedDirectory) {
  constexpr int kThreads = 8, kFiles = 50;
  // The new directory is made beside it and swapped in at once, so that
  // every query by path finds one of the two.
  for (const char* d : {"d", "d.new"}) {
    ASSERT_EQ(::mkdir(p(d).c_str(), 0755), 0);
    for (int i = 0; i < kFiles; ++i) {
      const std::string bytes = d[1] == '\0' ? "old" : "the new one";
      ASSERT_TRUE(test_support::write_file(p(std::string(d) + "/" + std::to_string(i)), bytes));
    }
  }
  std::atomic<bool> replaced{false};
  std::atomic<int> wrong{0}, stale_at_end{0};
  const auto query = [&](int t) {
    for (int round = 0; round < 40; ++round) {
      const bool after = replaced.load();
      for (int i = 0; i < kFiles; ++i) {
        FileInfo got;
        const std::string path = p("d/" + std::to_string(i));
        if (!stat_.stat(t % 2, path.c_str(), got).ok() || !got.present) ++wrong;
        // Sizes: "old" (3) before, "the new one" (11) after; rounds well past the swap see 11.
        if (after && round == 39 && got.size != 11) ++stale_at_end;
      }
      if (t == 0 && round == 10) {
        ASSERT_EQ(
            ::renameat2(AT_FDCWD, p("d.new").c_str(), AT_FDCWD, p("d").c_str(), RENAME_EXCHANGE),
            0);
        replaced = true;
      }
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(query, t);
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(stale_at_end.load(), 0);
  EXPECT_GT(fs_.relative.load(), 0);
}

}  // namespace
