#include "sync/look_ahead.h"

#include <linux/limits.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "os/files.h"
#include "os/status_pool.h"
#include "os/text_file.h"
#include "sync/copy_progress.h"

namespace {
// Queries slower than this start the look-ahead: a local disk answers from
// its cache in a few microseconds, a share waits a round trip of a tenth of
// a millisecond or more. Every pair of a window must be that slow, since a
// share slows each query while a busy machine's scheduler delays only some.
constexpr int64_t kSlowQueryNs = 50000;
constexpr int kWindowPairs = 4;
// The first pairs are all timed, so that a slow share is found at once; then
// one in eight, as a clock reading costs a little too.
constexpr uint64_t kTimedFirst = 16;
constexpr uint64_t kTimedEvery = 8;
// Once started, the pool's own query times are looked at every so many pairs:
// queries that have become fast (a cold cache warmed up) end the look-ahead,
// which would then only cost hand-offs. It starts at most a few times a run.
constexpr uint64_t kCheckEvery = 1024;
constexpr int kMaxStarts = 3;

// The look-ahead's state, one set for the run.
char control_name[PATH_MAX];
bool may_start = false;  // a control file is known and the pool has not failed
TextReader scan;         // a second reader of the control file, ahead of the run's
RecordBuffer scan_rec;
ControlRecord scan_fields;
bool scan_ended = false;
uint64_t pairs_seen = 0;                // records the run has asked about
uint64_t scan_seq = 0;                  // records the scan has read
uint64_t take_seq = 0;                  // the oldest record queued and not yet taken
int64_t window_fastest_ns = INT64_MAX;  // the fastest pair of the window
int window_pairs = 0;
int starts = 0;

// Reads one record ahead; false at the end of the text or on a failure.
bool scan_one() {
  if (read_control_record(scan, scan_rec, scan_fields) != ReadStatus::kRecord) return false;
  // The rest of an over-long line belongs to it, as in the run's own reading.
  if (scan_rec.too_long) {
    int c;
    while ((c = text_getc(scan)) != kTextEnd && c != '\n') {
    }
  }
  return true;
}

// Opens the scan and brings it to the record after the current one.
bool start() {
  if (!text_open_read(scan, control_name).ok()) return false;
  for (uint64_t i = 0; i < pairs_seen; ++i) {
    if (!scan_one()) return false;
  }
  scan_seq = take_seq = pairs_seen;
  scan_ended = false;
  ++starts;
  status_pool_mean_query_ns();  // the pool's times count from here
  return status_pool_start();
}

// Queues pairs until kAheadPairs are ahead of the current one.
void top_up() {
  while (!scan_ended && scan_seq < take_seq + kAheadPairs) {
    if (!scan_one()) {
      scan_ended = true;
      break;
    }
    if (!scan_rec.too_long) {
      status_pool_submit(scan_seq, scan_fields.file_name_a, scan_fields.file_name_b);
    }
    ++scan_seq;
  }
}

// The answers queued for rec, skipping those of records the run passed by.
bool take(const ControlRecord& rec, FileInfo info[2], Status status[2]) {
  while (take_seq < scan_seq) {
    const uint64_t seq = take_seq++;
    if (status_pool_take(seq, rec.file_name_a, rec.file_name_b, info, status)) return true;
  }
  return false;
}

void query_in_line(const ControlRecord& rec, FileInfo info[2], Status status[2]) {
  const bool timed = may_start && !status_pool_running() &&
                     (pairs_seen <= kTimedFirst || pairs_seen % kTimedEvery == 1);
  const int64_t began = timed ? monotonic_ns() : 0;
  status[0] = query_file(rec.file_name_a, info[0]);
  status[1] = query_file(rec.file_name_b, info[1]);
  if (!timed) return;
  window_fastest_ns = std::min(window_fastest_ns, monotonic_ns() - began);
  if (++window_pairs < kWindowPairs) return;
  if (window_fastest_ns >= 2 * kSlowQueryNs && (starts >= kMaxStarts || !start())) {
    may_start = false;
    status_pool_stop();
    scan.fd.close();
  }
  window_fastest_ns = INT64_MAX;
  window_pairs = 0;
}

// Ends a look-ahead whose queries have become fast; the run goes on in line.
void stop_when_fast() {
  if (pairs_seen % kCheckEvery != 0) return;
  const int64_t mean = status_pool_mean_query_ns();
  if (mean < 0 || mean >= kSlowQueryNs / 4) return;
  status_pool_stop();
  scan.fd.close();
  window_fastest_ns = INT64_MAX;
  window_pairs = 0;
}

}  // namespace

void look_ahead_begin(const char* control_path) {
  look_ahead_end();
  may_start = strnlen(control_path, PATH_MAX) < PATH_MAX;
  if (may_start) std::strcpy(control_name, control_path);
  pairs_seen = scan_seq = take_seq = 0;
  window_fastest_ns = INT64_MAX;
  window_pairs = 0;
  starts = 0;
}

void look_ahead_end() {
  status_pool_stop();
  scan.fd.close();
  may_start = false;
}

void look_ahead_query(const ControlRecord& rec, FileInfo info[2], Status status[2]) {
  if (status_pool_running()) stop_when_fast();
  if (status_pool_running()) {
    top_up();
    const bool answered = take(rec, info, status);
    ++pairs_seen;
    if (answered) return;
  } else {
    ++pairs_seen;
  }
  query_in_line(rec, info, status);
}

void look_ahead_invalidate() {
  if (status_pool_running()) status_pool_invalidate();
}
