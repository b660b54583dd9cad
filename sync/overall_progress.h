// How far the run has got, on row 10 from column 10: "1 234 of 10 000 pairs",
// or "1 234 pairs so far" where the control file is too large to count
// first. Shown once the run has lasted a second, redrawn at most four times
// a second and wiped before the end screen; only where a terminal shows it.
#ifndef TWINFOLD_SYNC_OVERALL_PROGRESS_H_
#define TWINFOLD_SYNC_OVERALL_PROGRESS_H_

#include <chrono>
#include <cstddef>
#include <string_view>

// The pair lines of a control file: lines whose first byte that is not a
// blank, a tab or a carriage return is neither '#' nor the line's end, up
// to a Ctrl-Z, after a byte-order mark. Read from fd at offsets (the
// reader's position stays); -1 when the file is larger than limit bytes or
// cannot be read.
long long count_pair_lines(int fd, long long limit);

// "1 234": the count with its thousands parted by blanks, into out (of size).
void grouped_number(long long n, char* out, size_t size);

class OverallProgress {
 public:
  static constexpr long long kCountLimit = 32LL << 20;  // larger files show "so far"
  static constexpr std::chrono::milliseconds kFirstAfter{1000};
  static constexpr std::chrono::milliseconds kEvery{250};

  // The run's records begin: control_fd is the control file's.
  void start(int control_fd);
  // After each pair: pairs visited so far. Asks the clock, and draws only
  // where a terminal shows it.
  void update(long long visited);
  // Blanks row 10 if it was drawn.
  void wipe();

 private:
  void draw(long long visited);

  int control_fd_ = -1;
  bool counted_ = false;
  long long total_ = -1;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point began_, last_;
};

#endif  // TWINFOLD_SYNC_OVERALL_PROGRESS_H_
