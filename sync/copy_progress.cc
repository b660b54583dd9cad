/*
 * Draws one status line while a copy runs and clears it afterwards. The caller gives begin the
 * size and start time, calls step as bytes are done, then end. A step draws nothing until the
 * delay has passed, then at most once a period; end clears the row only if a step drew on it.
 */
#include "sync/copy_progress.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>

#include "screen/screen.h"

namespace {
constexpr int kRow = 9;
constexpr int kCol = 10;
constexpr int kWidth = 70;  // wide enough for the longest progress text; ends before column 80

double mib(int64_t bytes) {
  return static_cast<double>(bytes) / (1024.0 * 1024.0);
}
}  // namespace

int64_t monotonic_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void CopyProgress::begin(int64_t total, int64_t now_ns) {
  total_ = total;
  start_ns_ = now_ns;
  last_shown_ns_ = 0;
  shown_ = false;
}

void CopyProgress::step(int64_t done, int64_t now_ns) {
  screen_keep_up();  // a resize or a continue during a long copy is drawn at once
  const int64_t elapsed = now_ns - start_ns_;
  if (elapsed < kProgressDelayNs) return;
  if (shown_ && now_ns - last_shown_ns_ < kProgressPeriodNs) return;
  char text[128];
  // An empty source counts as complete, which also avoids dividing by zero.
  const int percent = total_ > 0 ? static_cast<int>(done * 100 / total_) : 100;
  // The delay has passed by here, so the divisor is at least 1.
  const double rate = mib(done) / (static_cast<double>(elapsed) / 1e9);
  std::snprintf(text, sizeof text, "copying: %.1f of %.1f MiB, %d%%, %.1f MiB/s", mib(done),
                mib(total_), percent, rate);
  locate(kRow, kCol);
  screen_print_padded(text, kWidth);
  screen_refresh();
  shown_ = true;
  last_shown_ns_ = now_ns;
}

void CopyProgress::end() {
  if (!shown_) return;
  locate(kRow, kCol);
  screen_print_padded("", kWidth);
  shown_ = false;
}
