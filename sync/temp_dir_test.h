// Shared by the sync tests: a temporary directory with files written and
// stamped by name, and a pair run through inspection, decision and update.
#ifndef TWINFOLD_SYNC_TEMP_DIR_TEST_H_
#define TWINFOLD_SYNC_TEMP_DIR_TEST_H_

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "os/fake_file_system.h"
#include "os/files.h"
#include "os/real_file_system.h"
#include "os/text_file.h"
#include "sync/batch.h"
#include "sync/control_record.h"
#include "sync/decide.h"
#include "sync/inspect.h"
#include "sync/pair_state.h"
#include "sync/pair_update.h"
#include "sync/reporter.h"
#include "sync/run_files.h"
#include "sync/stamps.h"
#include "tests/support/file_helpers.h"
#include "tests/support/stamp_file.h"
#include "tests/support/temp_dir.h"

namespace sync_test {

struct Words {
  uint16_t date;
  uint16_t time;
  bool operator==(const Words&) const = default;
};

constexpr Words words_of(unsigned year, unsigned month, unsigned day, unsigned hour,
                         unsigned minute, unsigned second) {
  return {static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day),
          static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2))};
}

inline std::string stamp_text(Words w) {
  char buf[kKeySize];
  make_stamp_text(ftime_from_words(w.date, w.time), buf);
  return buf;
}

// The stamp words that inspection would take from the file at path.
inline Words stamp_of(const std::string& path) {
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  Words w = {};
  stamp_words_from_time(st.st_mtim.tv_sec, &w.date, &w.time);
  return w;
}

inline int open_fd_count() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (d != nullptr && readdir(d) != nullptr) ++n;
  if (d != nullptr) closedir(d);
  return n;
}

// The fd 1 output of a scope, collected in a file instead of the test log.
class CapturedStdout {
 public:
  CapturedStdout() {
    std::fflush(stdout);
    std::FILE* f = std::tmpfile();
    file_ = Fd(dup(fileno(f)));
    std::fclose(f);
    saved_ = Fd(dup(1));
    dup2(file_.get(), 1);
  }
  ~CapturedStdout() { finish(); }
  std::string finish() {
    if (saved_.is_open()) {
      std::fflush(stdout);
      dup2(saved_.get(), 1);
      saved_.close();
    }
    std::string out;
    char buf[4096];
    ssize_t n;
    lseek(file_.get(), 0, SEEK_SET);
    while ((n = read(file_.get(), buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }

 private:
  Fd file_, saved_;
};

// Writes a new work file at work_path with write; the file's text, CR LF
// as written. The file is removed.
inline std::string written_work_file(const std::string& work_path,
                                     const std::function<void(TextWriter&)>& write) {
  auto work = std::make_unique<TextWriter>();
  EXPECT_TRUE(text_open_work(*work, work_path.c_str()).ok());
  write(*work);
  EXPECT_TRUE(text_close(*work).ok());
  text_release_lock(*work);
  std::string text = test_support::read_file(work_path);
  unlink(work_path.c_str());
  return text;
}

// Commits batch into a new work file at work_path, its standard output kept
// out of the test log (before, if given, runs first); the file's text, CR LF
// as written. The file is removed.
inline std::string commit_to_work_file(Batch& batch, Reporter& reporter,
                                       const std::string& work_path,
                                       const std::function<void()>& before = {}) {
  return written_work_file(work_path, [&](TextWriter& work) {
    if (before) before();
    CapturedStdout out;
    batch.commit(work, reporter, nullptr);
  });
}

// Puts line into buf and splits it into rec, as the run does.
inline void split_line(const std::string& line, RecordBuffer& buf, ControlRecord& rec) {
  ASSERT_LT(line.size(), sizeof buf.text);
  std::memcpy(buf.text, line.c_str(), line.size() + 1);
  buf.len = line.size();
  buf.too_long = false;
  split_control_line(buf, rec);
}

// The next call of a kind on fs fails, or has the tree changed just before it.
inline void fail_next(FakeFileSystem& fs, FsCall call, int error) {
  fs.fail(call, fs.calls(call) + 1, error);
}
inline void before_next(FakeFileSystem& fs, FsCall call, FakeFileSystem::Change change) {
  fs.before(call, fs.calls(call) + 1, std::move(change));
}

// No temporary file is left anywhere on fs, and no descriptor open.
inline void expect_no_temporary_file(const FakeFileSystem& fs) {
  for (const std::string& name : fs.names()) {
    EXPECT_EQ(name.find(".twinfold-"), std::string::npos) << name;
  }
  EXPECT_TRUE(fs.open_descriptors().empty());
}

class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty()) << "cannot make a temporary directory";
  }

  std::string path(const std::string& name) const { return dir_ / name; }

  // The file name in the test's directory with exactly bytes, mode and stamp w.
  void make(const std::string& name, const std::string& bytes, Words w, mode_t mode = 0644) {
    ASSERT_TRUE(test_support::write_file(path(name), bytes, mode)) << name;
    ASSERT_TRUE(test_support::set_file_stamp(path(name), w.date, w.time)) << name;
    ASSERT_EQ(stamp_of(path(name)), w) << name;
  }

  // Names in dir (or in the test's directory) that are leftover temporary files.
  std::vector<std::string> temp_files(const std::string& dir = "") const {
    return test_support::temp_copies(dir.empty() ? dir_.path() : dir);
  }

  // Puts line into the record buffer and splits it, as the run does.
  void set_line(const std::string& line) { split_line(line, *control_rec_, *rec_); }
  std::string line() const { return {control_rec_->text, control_rec_->len}; }

  // The pair engine's steps as a run takes them, on the real file system;
  // each pair's outcome goes to a reporter, as in a run.
  void inspect_pair(const ControlRecord& rec, PairState& st) { inspector_.inspect(rec, st); }
  // The update and its report; true when the copy waits in the batch.
  bool update_pair(const ControlRecord& rec, PairState& st, RecordBuffer& control_rec,
                   const RunOptions& options = RunOptions{}) {
    PairUpdater updater(fs_, run_files_, options, batch_, nullptr);
    Reporter reporter(options);
    bool held = false;
    const Outcome outcome = updater.update(rec, st, control_rec, &held);
    if (!held) reporter.pair_done(rec, control_rec, outcome, st.reason);
    return held;
  }
  bool batch_open() const { return batch_.open(); }
  void batch_hold(const RecordBuffer& line) { batch_.hold_line(line); }
  void batch_drop() { batch_.drop(); }
  // Commits the batch; the number of copies whose commit failed.
  long batch_flush(TextWriter& work) {
    Reporter reporter{RunOptions{}};
    batch_.commit(work, reporter, nullptr);
    return reporter.tally().reported;
  }

  // Inspection, decision and update for the line in the buffer; the
  // outcome. No descriptor of the pair may stay open.
  char run_pair() {
    const int before = open_fd_count();
    inspect_pair(*rec_, st_);
    settle_action(*rec_, st_);
    update_pair(*rec_, st_, *control_rec_);
    EXPECT_EQ(open_fd_count(), before);
    return st_.action_sw;
  }

  // The settled line the run must record for these values.
  static std::string settled(const std::string& a, const std::string& b, Words w, long long size) {
    char buf[kRecordSize];
    std::snprintf(buf, sizeof buf, "%-50s %-50s %s %10lld\n", a.c_str(), b.c_str(),
                  stamp_text(w).c_str(), size);
    return buf;
  }

  test_support::TempDir dir_;
  RealFileSystem fs_;
  RunFiles run_files_;
  Batch batch_;
  Inspector inspector_{fs_, run_files_, nullptr};
  std::unique_ptr<RecordBuffer> control_rec_ = std::make_unique<RecordBuffer>();
  std::unique_ptr<ControlRecord> rec_ = std::make_unique<ControlRecord>();
  PairState st_;
};

}  // namespace sync_test

#endif  // TWINFOLD_SYNC_TEMP_DIR_TEST_H_
