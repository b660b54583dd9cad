// Shared by the conflict tests: a pair on the fake file system, its line
// recorded at kRecorded, run through inspection, decision and update as a
// run makes them.
#ifndef TWINFOLD_SYNC_CONFLICT_TEST_UTIL_H_
#define TWINFOLD_SYNC_CONFLICT_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "os/fake_file_system.h"
#include "screen/screen.h"
#include "sync/batch.h"
#include "sync/decide.h"
#include "sync/inspect.h"
#include "sync/pair_update.h"
#include "sync/reporter.h"
#include "sync/run_files.h"
#include "sync/stamps.h"
#include "sync/temp_dir_test.h"
#include "tests/support/zone.h"

namespace conflict_test {

constexpr int64_t kRecorded = 1700000000;  // 2023-11-14 22:13:20 UTC
constexpr const char* kA = "/a/f.txt";
constexpr const char* kB = "/b/f.txt";

// The stamp text of a time as a control line records it.
inline std::string stamp_at(int64_t sec) {
  uint16_t date = 0, time = 0;
  stamp_words_from_time(static_cast<time_t>(sec), &date, &time);
  char buf[kKeySize];
  make_stamp_text(ftime_from_words(date, time), buf);
  return buf;
}

// The conflict copy's name a loser at path with modification time sec
// gets, in the zone the test set.
inline std::string conflict_name(const std::string& path, int64_t sec, int n = 0) {
  const auto t = static_cast<time_t>(sec);
  struct tm local = {};
  localtime_r(&t, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  return path + ".conflict-" + stamp + (n > 0 ? "-" + std::to_string(n) : "");
}

class ConflictTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs_.set_clock({kRecorded + 100000, 0});
    cls();
  }

  // The line "A B STAMP SIZE" recorded at kRecorded with size, or the two
  // paths alone when size is negative.
  void set_line(int64_t size, const std::string& a = kA, const std::string& b = kB) {
    std::string line = a + " " + b;
    if (size >= 0) line += " " + stamp_at(kRecorded) + " " + std::to_string(size);
    sync_test::split_line(line + "\n", *line_, *rec_);
  }
  std::string line() const { return {line_->text, line_->len}; }

  void inspect() {
    inspector_.inspect(*rec_, st_);
    settle_action(*rec_, st_);
  }
  // The update and its report, as a run makes them; *kept the conflict copy named.
  Outcome update(const RunOptions& options, std::string* kept = nullptr) {
    PairUpdater updater(fs_, run_files_, options, batch_, nullptr);
    Reporter reporter(options);
    sync_test::CapturedStdout out;
    bool held = false;
    const Outcome outcome = updater.update(*rec_, st_, *line_, &held);
    const char* name = updater.conflict_copy();
    if (name != nullptr) reporter.conflict_copy_kept(name);
    if (kept != nullptr) *kept = name != nullptr ? name : "";
    reporter.pair_done(*rec_, *line_, outcome, st_.reason);
    tally_ = reporter.tally();
    return outcome;
  }
  std::string reason() const { return reason_text(st_.reason).text; }

  // Every name of the tree that holds the conflict mark.
  std::vector<std::string> conflict_names() const {
    std::vector<std::string> found;
    for (const std::string& name : fs_.names()) {
      if (name.find(".conflict-") != std::string::npos) found.push_back(name);
    }
    return found;
  }
  void expect_no_temporary_file() const { sync_test::expect_no_temporary_file(fs_); }

  test_support::ScopedZone zone_{"UTC0"};
  FakeFileSystem fs_;
  RunFiles run_files_;
  Batch batch_;
  Inspector inspector_{fs_, run_files_, nullptr};
  Tally tally_;
  std::unique_ptr<RecordBuffer> line_ = std::make_unique<RecordBuffer>();
  std::unique_ptr<ControlRecord> rec_ = std::make_unique<ControlRecord>();
  PairState st_;
};

}  // namespace conflict_test

#endif  // TWINFOLD_SYNC_CONFLICT_TEST_UTIL_H_
