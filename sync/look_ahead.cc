#include "sync/look_ahead.h"

#include <linux/limits.h>

#include <algorithm>
#include <cstring>

#include "sync/copy_progress.h"

namespace {
// Queries slower than this start the look-ahead: a local disk answers from
// its cache in a few microseconds, a share waits a round trip of a tenth of
// a millisecond or more. Every pair of a window must be that slow, since a
// share slows each query while a busy machine's scheduler delays only some:
// started on a local disk, the pool costs a run several times its time.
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
// The room of a path queued that is kept for the next, so that the queue
// holds little more than its paths.
constexpr size_t kKeptPathRoom = 256;
}  // namespace

void LookAhead::reset_window() {
  window_fastest_ns_ = INT64_MAX;
  window_pairs_ = 0;
}

// Starts the pool; the lines ahead are queued from the one after the current.
bool LookAhead::start() {
  if (!pool_) pool_ = std::make_unique<StatusPool>(fs_);
  if (!split_) split_ = std::make_unique<ControlRecord>();
  submitted_ = take_from_ = reader_.current() + 1;
  window_ = first_window_;
  waits_ = 0;
  trial_ = false;
  may_widen_ = true;
  since_ns_ = monotonic_ns();
  since_pairs_ = pairs_seen_;
  ++starts_;
  pool_->mean_query_ns();  // the pool's times count from here
  pool_->read_sources(kSlowQueryNs);
  return pool_->start();
}

// Queues the pair lines among the records after the current one, as many
// as the pool has places beside the current record's; other lines
// (over-long, comments and blank lines, not naming a pair, or with a path no
// query could take) are never inspected ahead.
void LookAhead::top_up() {
  const uint64_t next = reader_.current() + 1;
  // Queued in batches, once a quarter of the window has been taken: one hold
  // of the pool's lock for many pairs.
  const uint64_t looked_at = submitted_ > next ? submitted_ - next : 0;
  if (looked_at + static_cast<uint64_t>(window_ / 4) >= static_cast<uint64_t>(window_)) return;
  reader_.read_ahead(window_ - 1);
  const uint64_t end = next + reader_.waiting_count();
  if (submitted_ < next) submitted_ = next;
  if (batch_.size() < static_cast<size_t>(window_)) {
    batch_paths_.resize(2 * static_cast<size_t>(window_));
    batch_.resize(static_cast<size_t>(window_));
  }
  int count = 0;
  for (uint64_t i = submitted_; i < end; ++i) {
    const RecordBuffer& line = reader_.waiting(i - next);
    if (line.too_long || is_carried_line(line)) continue;
    split_control_line(line, *split_);
    if (!names_a_pair(*split_) || split_->file_name_a[0] == '\0' ||
        split_->file_name_b[0] == '\0') {
      continue;  // inspection refuses such a line without a query
    }
    if (strnlen(split_->file_name_a, PATH_MAX) == PATH_MAX ||
        strnlen(split_->file_name_b, PATH_MAX) == PATH_MAX) {
      continue;  // queried in line, where the query says why it cannot be made
    }
    std::string& a = batch_paths_[2 * count];
    std::string& b = batch_paths_[2 * count + 1];
    a.assign(split_->file_name_a);
    b.assign(split_->file_name_b);
    batch_[count++] = {i, a.c_str(), b.c_str()};
  }
  const int queued = pool_->submit_many(batch_.data(), count);
  submitted_ = queued < count ? batch_[queued].seq : end;
  for (int k = 0; k < 2 * count; ++k) {  // a long path's room is not kept
    if (batch_paths_[k].capacity() > kKeptPathRoom) std::string().swap(batch_paths_[k]);
  }
}

// The answers queued for record index, freeing the places of records the run passed by.
bool LookAhead::take(uint64_t index, const ControlRecord& rec, FileInfo info[2], Status status[2]) {
  while (take_from_ <= index && take_from_ < submitted_) {
    const uint64_t seq = take_from_++;
    SourceSnapshot* snapshot = seq == index ? &snapshot_ : nullptr;
    if (pool_->take(seq, rec.file_name_a, rec.file_name_b, info, status, snapshot) &&
        seq == index) {
      pace();
      return true;
    }
  }
  return false;
}

// Widens the window when the run keeps waiting for answers under way (a few
// waits per width count, over a width of pairs, not one slow answer): the
// share may answer more at once than the window asks. Each widening is a
// trial, judged once twice the new width of pairs has been taken.
void LookAhead::pace() {
  if (!may_widen_) return;
  if (trial_) {
    if (pairs_seen_ - since_pairs_ >= static_cast<uint64_t>(2 * window_)) end_trial();
    return;
  }
  if (!pool_->last_take_waited() || window_ >= kMostAheadPairs) return;
  if (++waits_ == 1) {  // the time per pair before a widening counts from here
    since_ns_ = monotonic_ns();
    since_pairs_ = pairs_seen_;
  }
  if (waits_ < window_ / 4 || pairs_seen_ - since_pairs_ < static_cast<uint64_t>(window_)) return;
  waits_ = 0;
  const int64_t now = monotonic_ns();
  before_ns_ =
      (now - since_ns_) / static_cast<int64_t>(std::max<uint64_t>(1, pairs_seen_ - since_pairs_));
  since_ns_ = now;
  since_pairs_ = pairs_seen_;
  window_ = std::min(2 * window_, kMostAheadPairs);
  pool_->widen(2 * window_);
  trial_ = true;
}

// A widening that did not make the pairs come a quarter faster at least (a
// busy machine's own swings stay below that) is undone, and no other is
// tried: the share, not the window, is the limit.
void LookAhead::end_trial() {
  const int64_t now = monotonic_ns();
  const int64_t per_pair = (now - since_ns_) / static_cast<int64_t>(pairs_seen_ - since_pairs_);
  trial_ = false;
  since_ns_ = now;
  since_pairs_ = pairs_seen_;
  if (per_pair * 4 <= before_ns_ * 3) return;
  window_ /= 2;
  may_widen_ = false;
}

void LookAhead::query_in_line(const ControlRecord& rec, FileInfo info[2], Status status[2]) {
  const bool timed =
      may_start_ && !running() && (pairs_seen_ <= kTimedFirst || pairs_seen_ % kTimedEvery == 1);
  const int64_t began = timed ? monotonic_ns() : 0;
  status[0] = dir_stat_.stat(0, rec.file_name_a, info[0]);
  status[1] = dir_stat_.stat(1, rec.file_name_b, info[1]);
  if (!timed) return;
  window_fastest_ns_ = std::min(window_fastest_ns_, monotonic_ns() - began);
  if (++window_pairs_ < kWindowPairs) return;
  if (window_fastest_ns_ >= 2 * kSlowQueryNs && (starts_ >= kMaxStarts || !start())) {
    may_start_ = false;
    stop();
  }
  reset_window();
}

// Ends a look-ahead whose queries have become fast; the run goes on in line.
void LookAhead::stop_when_fast() {
  if (pairs_seen_ % kCheckEvery != 0) return;
  const int64_t mean = pool_->mean_query_ns();
  if (mean < 0 || mean >= kSlowQueryNs / 4) return;
  stop();
  reset_window();
}

void LookAhead::query(const ControlRecord& rec, FileInfo info[2], Status status[2]) {
  drop_snapshot(snapshot_);  // the last pair's
  if (running()) stop_when_fast();
  ++pairs_seen_;
  if (running()) {
    top_up();
    if (take(reader_.current(), rec, info, status)) return;
  }
  query_in_line(rec, info, status);
}

bool LookAhead::hand_over(const char* path, SourceSnapshot& out) {
  if (snapshot_.path.empty() || snapshot_.path != path) return false;
  std::swap(out, snapshot_);
  drop_snapshot(snapshot_);
  return true;
}

void LookAhead::changed(const char* path, const FileInfo& was) {
  if (running()) pool_->changed(path, was.present ? was.dev : 0, was.present ? was.ino : 0);
}

void LookAhead::stop() {
  if (pool_) pool_->stop();
}
