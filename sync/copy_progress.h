// How far a long copy has come, on row 9: shown once a copy has lasted about
// a second, redrawn a few times a second, and wiped when the copy ends.
#ifndef TWINFOLD_SYNC_COPY_PROGRESS_H_
#define TWINFOLD_SYNC_COPY_PROGRESS_H_

#include <cstdint>

constexpr int64_t kProgressDelayNs = 1'000'000'000;  // short copies show nothing
constexpr int64_t kProgressPeriodNs = 250'000'000;

// One copy's progress at a time. Times are monotonic nanoseconds; the
// caller reads the clock so tests can set it.
class CopyProgress {
 public:
  void begin(int64_t total, int64_t now_ns);
  void step(int64_t done, int64_t now_ns);
  void end();

 private:
  int64_t total_ = 0;
  int64_t start_ns_ = 0;
  int64_t last_shown_ns_ = 0;
  bool shown_ = false;
};

int64_t monotonic_ns();

#endif  // TWINFOLD_SYNC_COPY_PROGRESS_H_
