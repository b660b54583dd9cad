#include "sync/batch.h"

#include <sys/resource.h>

#include <algorithm>

namespace {
// Descriptors left to the run's own (standard streams, terminal, control and
// work files, a pair and a copy going alone) and to whatever it inherited.
constexpr rlim_t kKeptDescriptors = 32;

// How many waiting copies the soft descriptor limit leaves room for.
int copy_room() {
  rlimit limit = {};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur == RLIM_INFINITY) return Batch::kLines;
  if (limit.rlim_cur <= kKeptDescriptors) return 0;
  return static_cast<int>(std::min<rlim_t>(limit.rlim_cur - kKeptDescriptors, Batch::kLines));
}
}  // namespace

void Batch::make() {
  if (!held_) held_ = std::make_unique<Held[]>(kLines);
  if (!fields_) fields_ = std::make_unique<ControlRecord>();
}

bool Batch::takes(const FileInfo& target_seen, int64_t size) {
  if (room_ < 0) room_ = copy_room();
  return target_seen.present && size <= kLargestCopy && count_ < kLines && copies_ < room_;
}

bool Batch::names(const PairState& st) const {
  for (int i = 0; i < count_; ++i) {
    const FileInfo& t = held_[i].target_seen;
    if (!held_[i].copy) continue;
    for (const FileInfo* side : {&st.a, &st.b}) {
      if (side->present && side->dev == t.dev && side->ino == t.ino) return true;
    }
  }
  return false;
}

Replacement& Batch::next_replacement() {
  make();
  return held_[count_].replacement;
}

bool Batch::hold_copy(char to, const FileInfo& target_seen, const RecordBuffer& as_read,
                      const RecordBuffer& settled, Reason& why) {
  Held& h = held_[count_];
  const Status aside = replacement_set_aside(h.replacement);
  if (!aside.ok()) {
    why = reason_of_failed_step(to, aside);
    return false;
  }
  h.copy = true;
  h.to = to;
  h.original = as_read;
  h.line = settled;
  h.target_seen = target_seen;
  ++count_;
  ++copies_;
  return true;
}

void Batch::hold_line(const RecordBuffer& line) {
  Held& h = held_[count_++];
  h.copy = false;
  h.line = line;
}

void Batch::commit(TextWriter& work, Reporter& reporter, LookAhead* look_ahead) {
  // The durable stage first, one sync after another: the first waits for the
  // disk, the others mostly find their data written by then. Then each copy
  // is verified and committed, in order.
  Status durable[kLines];
  for (int i = 0; i < count_; ++i) {
    if (held_[i].copy) durable[i] = replacement_sync(held_[i].replacement);
  }
  for (int i = 0; i < count_; ++i) {
    Held& h = held_[i];
    if (!h.copy) {
      write_control_record(work, h.line);
      continue;
    }
    Status step = durable[i];
    if (step.ok()) step = replacement_commit(h.replacement, &h.target_seen);
    if (look_ahead != nullptr) look_ahead->changed(h.replacement.target, h.target_seen);
    if (step.ok()) {
      write_control_record(work, h.line);
      split_control_line(h.line, *fields_);
      reporter.pair_done(*fields_, h.line, copy_outcome(h.to == 'A', true), Reason(),
                         h.target_seen.nlink);
      continue;
    }
    replacement_abandon(h.replacement);
    split_control_line(h.original, *fields_);
    reporter.pair_done(*fields_, h.original, Outcome::kFailed, reason_of_failed_step(h.to, step));
    write_control_record(work, h.original);
  }
  count_ = 0;
  copies_ = 0;
}

void Batch::drop() {
  for (int i = 0; i < count_; ++i) replacement_abandon(held_[i].replacement);
  count_ = 0;
  copies_ = 0;
}
