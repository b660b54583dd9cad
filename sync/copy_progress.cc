#include "sync/copy_progress.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>

#include "screen/screen.h"

namespace {
constexpr int kRow = 9;
constexpr int kCol = 10;
constexpr int kWidth = 70;  // wide enough for the longest progress text; ends before column 80

int64_t copy_total = 0;
int64_t copy_start_ns = 0;
int64_t last_shown_ns = 0;
bool shown = false;

double mib(int64_t bytes) {
  return static_cast<double>(bytes) / (1024.0 * 1024.0);
}
}  // namespace

int64_t monotonic_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void copy_progress_begin(int64_t total, int64_t now_ns) {
  copy_total = total;
  copy_start_ns = now_ns;
  last_shown_ns = 0;
  shown = false;
}

void copy_progress_step(int64_t done, int64_t now_ns) {
  screen_keep_up();  // a resize or a continue during a long copy is drawn at once
  const int64_t elapsed = now_ns - copy_start_ns;
  if (elapsed < kProgressDelayNs) return;
  if (shown && now_ns - last_shown_ns < kProgressPeriodNs) return;
  char text[128];
  const int percent = copy_total > 0 ? static_cast<int>(done * 100 / copy_total) : 100;
  const double rate = mib(done) / (static_cast<double>(elapsed) / 1e9);
  std::snprintf(text, sizeof text, "copying: %.1f of %.1f MiB, %d%%, %.1f MiB/s", mib(done),
                mib(copy_total), percent, rate);
  locate(kRow, kCol);
  screen_print_padded(text, kWidth);
  screen_refresh();
  shown = true;
  last_shown_ns = now_ns;
}

void copy_progress_end() {
  if (!shown) return;
  locate(kRow, kCol);
  screen_print_padded("", kWidth);
  shown = false;
}
