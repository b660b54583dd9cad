/*
 * Makes files with given times for a run and checks what it leaves. The expected error rows come
 * from replaying the reported lines, in order, on a blank grid, which is then compared with the
 * screen. File times must match to the nanosecond.
 */
#include "sync_e2e.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace e2e {

void make_files(const TempDir& dir, const std::vector<TestFile>& files) {
  for (const TestFile& f : files) {
    // A failure here ends only this function; the calling test goes on.
    ASSERT_TRUE(make_file(dir / f.path, f.content, f.sec, f.nsec)) << f.path;
  }
}

std::vector<std::string> error_rows(const std::vector<Reported>& reported) {
  std::vector<std::string> grid(kRows + 1, std::string(kCols, ' '));
  for (const Reported& r : reported) {
    // Each error line is drawn on rows 15 to 19 cleared of the last one and its reason.
    for (size_t row = 15; row <= 19; ++row) grid[row].assign(kCols, ' ');
    std::string text = "error with " + r.record;
    const bool line_feed = text.back() == '\n';
    if (line_feed) text.pop_back();
    int row = 15;
    int col = 10;
    auto put = [&](char ch) {
      if (ch == '\n') {
        ++row;
        col = 1;
        return;
      }
      if (row <= kRows) grid[static_cast<size_t>(row)][static_cast<size_t>(col - 1)] = ch;
      if (++col > kCols) {
        col = 1;
        ++row;
      }
    };
    for (char ch : text) put(ch);
    // Taken before the closing blank and line feeds move the row: 71 characters fill columns 10 to
    // 80 and wrap to row 16, so the reason goes on row 17.
    const int reason_row = std::clamp(row + 1, 16, 19);
    for (char ch : std::string(line_feed ? "\n" : "") + " \n") put(ch);
    grid[static_cast<size_t>(reason_row)].replace(9, r.reason.size(), r.reason);
  }
  // For a blank row the search gives npos, and npos + 1 is 0, so all of it goes.
  for (auto& r : grid) r.erase(r.find_last_not_of(' ') + 1);
  return grid;
}

void expect_error_rows(const Screen& s, const std::vector<Reported>& reported) {
  std::vector<std::string> want = error_rows(reported);
  for (int r = 15; r <= 23; ++r) {
    if (r == 20) continue;
    EXPECT_EQ(s.row(r), want[static_cast<size_t>(r)]) << "row " << r << "\n" << s.dump();
  }
}

void expect_mtime(const std::string& path, time_t sec, long nsec) {
  struct timespec t = mtime_of(path);
  EXPECT_EQ(t.tv_sec, sec) << path;
  EXPECT_EQ(t.tv_nsec, nsec) << path;
}

}  // namespace e2e
