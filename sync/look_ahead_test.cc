#include "sync/look_ahead.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <semaphore>
#include <string>
#include <thread>

#include "os/fake_file_system.h"
#include "os/text_file.h"
#include "tests/support/file_helpers.h"
#include "tests/support/temp_dir.h"

namespace {

// A share: every status query waits, as a round trip would; the rest is the
// fake's. It notes where the run stood when the pool first asked for a watched path.
class SlowShare final : public FileSystem {
 public:
  explicit SlowShare(FakeFileSystem& fs) : fs_(fs) {}
  Status stat(const char* path, FileInfo& info, bool follow = true) override {
    if (limited_) gate_.acquire();
    std::this_thread::sleep_for(latency_);
    if (limited_) gate_.release();
    if (std::this_thread::get_id() != main_ && watched_ == path && asked_at_ < 0) {
      asked_at_ = at_.load();
    }
    if (path[0] == '#') commented_asked_ = true;
    if (std::this_thread::get_id() == main_) ++in_line_;
    return fs_.stat(path, info, follow);
  }
  Status open_read(const char* p, int& fd, FileInfo& i) override { return fs_.open_read(p, fd, i); }
  Status check_writable(const char* p) override { return fs_.check_writable(p); }
  Status check_directory_writable(const char* d) override {
    return fs_.check_directory_writable(d);
  }
  Status real_path(const char* p, char* out) override { return fs_.real_path(p, out); }
  Status make_temp(char* t, int& fd) override { return fs_.make_temp(t, fd); }
  Status fstat(int fd, FileInfo& i) override { return fs_.fstat(fd, i); }
  Status read(int fd, std::span<char> b, size_t& g) override { return fs_.read(fd, b, g); }
  Status write(int fd, std::string_view d) override { return fs_.write(fd, d); }
  Status copy_range(int f, int t, size_t m, size_t& n) override {
    return fs_.copy_range(f, t, m, n);
  }
  Status seek(int fd, int64_t o, int w, int64_t& at) override { return fs_.seek(fd, o, w, at); }
  Status set_size(int fd, int64_t s) override { return fs_.set_size(fd, s); }
  void start_writeback(int fd, int64_t o, int64_t l) override { fs_.start_writeback(fd, o, l); }
  Status sync(int fd, bool full) override { return fs_.sync(fd, full); }
  Status close(int fd) override { return fs_.close(fd); }
  Status set_times(int fd, const timespec& t) override { return fs_.set_times(fd, t); }
  Status set_owner(int fd, uid_t u, gid_t g) override { return fs_.set_owner(fd, u, g); }
  Status set_mode(int fd, mode_t m) override { return fs_.set_mode(fd, m); }
  mode_t umask() override { return fs_.umask(); }
  Status list_xattrs(const char* p, std::span<char> n, size_t& l) override {
    return fs_.list_xattrs(p, n, l);
  }
  Status get_xattr(const char* p, const char* n, std::span<char> v, size_t& l) override {
    return fs_.get_xattr(p, n, v, l);
  }
  Status set_xattr(int fd, const char* n, std::string_view v) override {
    return fs_.set_xattr(fd, n, v);
  }
  Status rename(const char* f, const char* t, RenameMode m) override { return fs_.rename(f, t, m); }
  Status link(const char* f, const char* t) override { return fs_.link(f, t); }
  Status remove(const char* p) override { return fs_.remove(p); }
  Status make_directory(const char* p, mode_t m) override { return fs_.make_directory(p, m); }
  Status sync_directory_of(const char* p) override { return fs_.sync_directory_of(p); }
  Identity identity() override { return fs_.identity(); }
  bool keeps_owners(const char* p) override { return fs_.keeps_owners(p); }

  std::string watched_;      // the path whose first query by the pool is noted
  std::atomic<long> at_{0};  // the record the run is at
  std::atomic<long> asked_at_{-1};
  std::atomic<bool> commented_asked_{false};  // a path of a comment line was queried
  std::atomic<long> in_line_{0};              // queries made on the run's own thread
  bool limited_ = false;                      // at most 16 queries are answered at once
  std::chrono::microseconds latency_{300};    // each query's wait
  std::counting_semaphore<16> gate_{16};

 private:
  FakeFileSystem& fs_;
  const std::thread::id main_ = std::this_thread::get_id();
};

// On a slow share the pairs ahead are queried while the run is still well
// before them, past a line whose path no query could take; every answer is
// for the very paths of its record.
TEST(LookAheadTest, PairsAheadAreQueriedEarlyPastALineThePoolCannotTake) {
  FakeFileSystem fake;
  SlowShare share(fake);
  test_support::TempDir dir;
  std::string control;
  constexpr long kLines = 120, kLongAt = 30, kWatched = 50;
  for (long i = 0; i < kLines; ++i) {
    const std::string n = std::to_string(i);
    ASSERT_TRUE(fake.add_file("/a/" + n, n, 1700000000 + i));
    const std::string a = i == kLongAt ? "/a/" + std::string(PATH_MAX + 10, 'x') : "/a/" + n;
    control += a + " /b/" + n + "\n";
  }
  share.watched_ = "/a/" + std::to_string(kWatched);
  ASSERT_TRUE(test_support::write_file(dir / "control", control));
  auto text = std::make_unique<TextReader>();
  ASSERT_TRUE(text_open_read(*text, (dir / "control").c_str()).ok());
  ControlReader reader(*text);
  LookAhead look_ahead(share, reader);
  auto line = std::make_unique<RecordBuffer>();
  auto rec = std::make_unique<ControlRecord>();
  bool ran_ahead = false;
  for (long i = 0; reader.next(*line, *rec) == ReadStatus::kRecord; ++i) {
    share.at_ = i;
    FileInfo info[2];
    Status status[2];
    look_ahead.query(*rec, info, status);
    ran_ahead = ran_ahead || look_ahead.running();
    if (i == kLongAt) {
      EXPECT_FALSE(info[0].present);
      continue;
    }
    EXPECT_TRUE(info[0].present) << i;  // file A of this very record, not another's
    EXPECT_EQ(info[0].mtime.tv_sec, 1700000000 + i) << i;
    EXPECT_EQ(status[1].error, ENOENT) << i;
  }
  look_ahead.stop();
  ASSERT_TRUE(ran_ahead) << "the share was slow enough to start the look-ahead";
  ASSERT_GE(share.asked_at_.load(), 0) << "the pool queried record " << kWatched;
  EXPECT_LT(share.asked_at_.load(), kLongAt) << "queued before the run reached the long line";
}

// Comment lines ahead are no pairs: "#/a/1 /b/1" is never queried.
TEST(LookAheadTest, CommentsAheadAreNotQueried) {
  FakeFileSystem fake;
  SlowShare share(fake);
  test_support::TempDir dir;
  std::string control;
  for (long i = 0; i < 80; ++i) {
    const std::string n = std::to_string(i);
    ASSERT_TRUE(fake.add_file("/a/" + n, n, 1700000000 + i));
    control += "/a/" + n + " /b/" + n + "\n#/a/" + n + " /b/" + n + "\n";
  }
  ASSERT_TRUE(test_support::write_file(dir / "control", control));
  auto text = std::make_unique<TextReader>();
  ASSERT_TRUE(text_open_read(*text, (dir / "control").c_str()).ok());
  ControlReader reader(*text);
  LookAhead look_ahead(share, reader);
  auto line = std::make_unique<RecordBuffer>();
  auto rec = std::make_unique<ControlRecord>();
  bool ran_ahead = false;
  while (reader.next(*line, *rec) == ReadStatus::kRecord) {
    if (is_carried_line(*line)) continue;  // as the run passes it by
    FileInfo info[2];
    Status status[2];
    look_ahead.query(*rec, info, status);
    ran_ahead = ran_ahead || look_ahead.running();
  }
  look_ahead.stop();
  ASSERT_TRUE(ran_ahead) << "the share was slow enough to start the look-ahead";
  EXPECT_FALSE(share.commented_asked_.load());
}

// A copy drops only the answers it may have changed: the pairs after it are
// still answered ahead, while a later line naming the copied file, by its
// own path or by another name of the file it replaced, is answered afresh.
TEST(LookAheadTest, ACopyDropsOnlyTheAnswersItMayHaveChanged) {
  FakeFileSystem fake;
  SlowShare share(fake);
  test_support::TempDir dir;
  std::string control;
  constexpr long kPairs = 300, kEvery = 10;
  ASSERT_TRUE(fake.add_directory("/l"));
  for (long i = 0; i < kPairs; ++i) {
    const std::string n = std::to_string(i);
    ASSERT_TRUE(fake.add_file("/a/" + n, n, 1700000000 + i));
    ASSERT_TRUE(fake.add_file("/b/" + n, n, 1700000000 + i));
    control += "/a/" + n + " /b/" + n + "\n";
    // Every copied pair's target comes again, under its path and under a link.
    if (i % kEvery == 5) {
      const std::string was = std::to_string(i - 5);
      ASSERT_TRUE(share.link(("/b/" + was).c_str(), ("/l/" + was).c_str()).ok());
      control += "/b/" + was + " /a/" + was + "\n/l/" + was + " /a/" + was + "\n";
    }
  }
  ASSERT_TRUE(test_support::write_file(dir / "control", control));
  auto text = std::make_unique<TextReader>();
  ASSERT_TRUE(text_open_read(*text, (dir / "control").c_str()).ok());
  ControlReader reader(*text);
  LookAhead look_ahead(share, reader);
  auto line = std::make_unique<RecordBuffer>();
  auto rec = std::make_unique<ControlRecord>();
  long pairs_ahead = 0, in_line_ahead = 0;
  for (long i = 0; reader.next(*line, *rec) == ReadStatus::kRecord; ++i) {
    FileInfo info[2];
    Status status[2];
    const long before = share.in_line_.load();
    look_ahead.query(*rec, info, status);
    if (look_ahead.running()) {
      ++pairs_ahead;
      in_line_ahead += share.in_line_.load() > before ? 1 : 0;
    }
    const std::string a = rec->file_name_a;
    if (a.rfind("/b/", 0) == 0) {  // a copied target
      EXPECT_EQ(info[0].size, 6) << a << " as the copy left it";
      continue;
    }
    if (a.rfind("/l/", 0) == 0) {  // another name of the file the copy replaced
      EXPECT_EQ(info[0].nlink, 1u) << a << " lost a name to the copy";
      continue;
    }
    const long n = std::stol(a.substr(3));
    if (n % kEvery != 0) continue;
    // The copy: a new file over /b/n, as a rename puts it there.
    ASSERT_TRUE(fake.add_file(rec->file_name_b, "copied", 1800000000));
    look_ahead.changed(rec->file_name_b, info[1]);
  }
  look_ahead.stop();
  ASSERT_GT(pairs_ahead, kPairs / 2) << "the share was slow enough to start the look-ahead";
  // Only the lines that name a copied file, and a few at the start, go in line.
  EXPECT_LT(in_line_ahead, pairs_ahead / 4);
}

// A share that answers slowly, with the run waiting for its answers: the
// window widens past its first width, and every answer is still for its own
// record. Where the share answers at most 16 queries at once, the wider
// window brings the pairs no faster, and it goes back to its first width.
class LookAheadWidthTest : public ::testing::TestWithParam<bool> {};

TEST_P(LookAheadWidthTest, TheWindowWidensWhileTheRunWaitsForAnswers) {
  const bool limited = GetParam();
  FakeFileSystem fake;
  SlowShare share(fake);
  share.limited_ = limited;
  // A wait long against a busy machine's own delays, so that a wider window
  // is judged by the share's answers alone.
  share.latency_ = std::chrono::milliseconds(1);
  test_support::TempDir dir;
  std::string control;
  constexpr long kPairs = 2000;
  constexpr int kFirst = 64;           // narrower than a run's: the fake share answers few at once
  for (long i = 0; i < kPairs; ++i) {  // in directories of 50: the fake looks names up one by one
    const std::string n = std::to_string(i / 50) + "/" + std::to_string(i);
    ASSERT_TRUE(fake.add_file("/a/" + n, n, 1700000000 + i));
    control += "/a/" + n + " /b/" + n + "\n";
  }
  ASSERT_TRUE(test_support::write_file(dir / "control", control));
  auto text = std::make_unique<TextReader>();
  ASSERT_TRUE(text_open_read(*text, (dir / "control").c_str()).ok());
  ControlReader reader(*text);
  LookAhead look_ahead(share, reader, kFirst);
  auto line = std::make_unique<RecordBuffer>();
  auto rec = std::make_unique<ControlRecord>();
  int widest = 0;
  for (long i = 0; reader.next(*line, *rec) == ReadStatus::kRecord; ++i) {
    FileInfo info[2];
    Status status[2];
    look_ahead.query(*rec, info, status);
    widest = std::max(widest, look_ahead.window());
    EXPECT_EQ(info[0].mtime.tv_sec, 1700000000 + i) << i;
  }
  look_ahead.stop();
  EXPECT_GT(widest, kFirst);
  EXPECT_LE(widest, kMostAheadPairs);
  if (limited) {
    EXPECT_EQ(look_ahead.window(), kFirst) << "widest " << widest;
  }
}

INSTANTIATE_TEST_SUITE_P(Shares, LookAheadWidthTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "limited" : "unlimited"; });

}  // namespace
