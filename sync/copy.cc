// The write, stamp, durable, verify and commit stages of a copy.
#include "sync/copy.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "os/files.h"
#include "os/signals.h"
#include "sync/stamps.h"

namespace {
constexpr int64_t kWritebackChunk = 8 << 20;

// A failure of the copy's writes: a full disk, a quota, a file size limit.
bool write_error(int err) {
  return err == ENOSPC || err == EDQUOT || err == EFBIG;
}
}  // namespace

// The next part of the copy, at most max bytes: one block through io_area_,
// or, while the kernel copies, up to kWritebackChunk in the kernel (no copy
// through user memory). The bytes moved, 0 at the end, or a failed read or write.
Status Copier::copy_some(int source, int target, int64_t max, Cursor& c, size_t* moved) {
  if (c.in_kernel) {
    const auto most = static_cast<size_t>(std::min(max, kWritebackChunk));
    const Status copied = fs_.copy_range(source, target, most, *moved);
    const int err = copied.error;
    // Where the kernel cannot copy between these files (another file system,
    // a proc file that reads as empty), the first call says so: read and write instead.
    if (c.moved == 0 && ((copied.ok() && *moved == 0) ||
                         (!copied.ok() && err != EINTR && err != EIO && !write_error(err)))) {
      c.in_kernel = false;
    } else if (!copied.ok()) {
      return status_failed(write_error(err) ? "write" : "read", err);
    } else {
      return status_ok();
    }
  }
  const auto most = static_cast<size_t>(std::min(max, static_cast<int64_t>(kCopyBlock)));
  const Status read = fs_.read(source, {io_area_.get(), most}, *moved);
  if (!read.ok()) return status_failed("read", read.error);
  if (*moved == 0) return status_ok();
  const Status wrote = fs_.write(target, {io_area_.get(), *moved});
  return wrote.ok() ? wrote : status_failed("write", wrote.error);
}

// Copies from the source's offset onto the target's, at most max bytes, to
// the end of the source at the most. A failed read ("read") or write
// ("write"), or a stop signal ("stopped"), leaves the copy incomplete.
Status Copier::copy_run(int source, int target, int64_t max, Cursor& c) {
  while (max > 0) {
    if (stop_signal() != 0) return status_failed("stopped", EINTR);
    size_t moved = 0;
    const Status step = copy_some(source, target, max, c, &moved);
    if (!step.ok()) {
      if (step.error == EINTR) continue;  // the stop check above sees why
      return step;
    }
    // Only a read of nothing is the end: a short read does not prove it.
    if (moved == 0) return status_ok();
    const auto n = static_cast<int64_t>(moved);
    c.at += n;
    c.target_at = c.at;
    c.moved += n;
    max -= n;
    // Start the disk on what is written so far, so the sync before the rename waits less.
    if (c.at - c.written_back >= kWritebackChunk) {
      fs_.start_writeback(target, c.written_back, c.at - c.written_back);
      c.written_back = c.at;
    }
    progress_.step(c.at, monotonic_ns());
  }
  return status_ok();
}

// The next run of data at or after from, [*data, *hole); *data -1 when none
// is left. A file system that cannot tell gives the rest as one run.
Status Copier::next_data(int source, int64_t from, int64_t* data, int64_t* hole) {
  *hole = INT64_MAX;
  Status found = fs_.seek(source, from, SEEK_DATA, *data);
  if (found.ok()) found = fs_.seek(source, *data, SEEK_HOLE, *hole);
  if (!found.ok() && found.error == ENXIO) {
    *data = -1;  // past the last data (or the file shrank): the rest is read to its end
  } else if (!found.ok() || *hole <= *data) {
    *data = from;
    *hole = INT64_MAX;
  }
  const int64_t at = *data < 0 ? from : *data;
  int64_t now = 0;
  const Status back = fs_.seek(source, at, SEEK_SET, now);
  return back.ok() ? back : status_failed("read", back.error);
}

// Leaves a hole in the target from the cursor to offset to: the source is
// past it already, the target's size and offset follow.
Status Copier::pass_hole(int source, int target, int64_t to, Cursor& c) {
  int64_t now = 0;
  Status step = fs_.seek(source, to, SEEK_SET, now);
  if (!step.ok()) return status_failed("read", step.error);
  step = fs_.set_size(target, to);
  if (step.ok()) step = fs_.seek(target, to, SEEK_SET, now);
  if (!step.ok()) return status_failed("write", step.error);
  c.at = c.target_at = to;
  progress_.step(c.at, monotonic_ns());
  return status_ok();
}

// Copies the source from its start to its end onto target, its holes left
// as holes (SEEK_DATA, SEEK_HOLE), the runs of data in the kernel where it
// can; done receives the bytes the copy spans. A failed read ("read") or
// write ("write"), or a stop signal ("stopped"), leaves the copy incomplete.
Status Copier::copy_blocks(int source, int target, const FileInfo& seen, int64_t* done) {
  Cursor c;
  *done = 0;
  progress_.begin(seen.size, monotonic_ns());
  // Blocks that cover the size leave no room for a hole: no need to look for
  // one (six seeks), the copy reads from the start to a read of nothing.
  if (seen.allocated >= seen.size) {
    const Status step = copy_run(source, target, INT64_MAX, c);
    *done = c.at;
    return step;
  }
  for (;;) {
    int64_t data = 0;
    int64_t hole = 0;
    Status step = next_data(source, c.at, &data, &hole);
    if (step.ok() && data > c.at) step = pass_hole(source, target, data, c);
    if (!step.ok()) return step;
    if (data < 0) break;
    step = copy_run(source, target, hole - data, c);
    *done = c.at;
    if (!step.ok()) return step;
    if (c.at < hole) return status_ok();  // the source ended inside the run
  }
  // Past the last data: a hole to the source's end, then reads up to a read
  // of nothing, the one proof of the end (a file may grow, a proc file reads
  // more than its size).
  int64_t end = 0;
  Status step = fs_.seek(source, 0, SEEK_END, end);
  if (!step.ok()) return status_failed("read", step.error);
  if (end > c.at) {
    step = pass_hole(source, target, end, c);
  } else if (end < c.at && !fs_.seek(source, c.at, SEEK_SET, end).ok()) {
    step = status_failed("read", EIO);  // the source shrank: read on where the copy stands
  }
  if (step.ok()) step = copy_run(source, target, INT64_MAX, c);
  *done = c.at;
  return step;
}

// Gives the copy the source's exact modification time and reads it back: a
// file system that cannot hold it (a 32-bit time field) would leave a stamp
// the next run takes for a change. Where the descriptor does not show it
// (fusefat ignores a change that leaves the access time out), it is set and
// read back by path, and set again by path after the rename, which such a
// file system stamps with the time of the rename.
bool Copier::stamp(Replacement& r, const FileInfo& source) {
  uint16_t want_date, want_time;
  stamp_words_from_time(source.mtime.tv_sec, &want_date, &want_time);
  const auto holds = [&](const FileInfo& now) {
    uint16_t got_date, got_time;
    stamp_words_from_time(now.mtime.tv_sec, &got_date, &got_time);
    return want_date == got_date && want_time == got_time;
  };
  FileInfo now;
  if (fs_.set_times(r.fd.get(), source.mtime).ok() && fs_.fstat(r.fd.get(), now).ok() &&
      holds(now)) {
    return true;
  }
  if (!fs_.set_times_at(r.temp, source.mtime).ok() || !fs_.stat(r.temp, now).ok() || !holds(now))
    return false;
  r.restamp = source.mtime;
  return true;
}

// The bytes of a source read ahead onto target; done receives how many.
Status Copier::write_snapshot(const SourceSnapshot& snapshot, int target, int64_t* done) {
  const auto size = static_cast<int64_t>(snapshot.bytes.size());
  progress_.begin(size, monotonic_ns());
  *done = 0;
  if (stop_signal() != 0) return status_failed("stopped", EINTR);
  const Status wrote = fs_.write(target, snapshot.bytes);
  if (!wrote.ok()) return status_failed("write", wrote.error);
  *done = size;
  progress_.step(size, monotonic_ns());
  return status_ok();
}

// After the last read: the source still as seen and every byte of it
// copied. A source read ahead was checked so as it was read.
bool Copier::source_held(const CopySides& sides, CopyPlan& plan, int64_t copied) {
  if (copied != sides.source_seen->size) return false;
  if (!plan.snapshot.path.empty()) return true;
  FileInfo now;
  const bool same =
      fs_.fstat(plan.source.get(), now).ok() && same_version(*sides.source_seen, now, false);
  plan.source.close();
  return same;
}

bool Copier::write(const CopySides& sides, CopyPlan& plan, Replacement& r, Reason& why) {
  if (plan.missing_directories > 0 && !make_directories(sides, plan, why)) return false;
  Status step = replacement_begin(fs_, r, plan.target);
  if (!step.ok()) {
    why = reason_of_failed_step(sides.to, step);
    return false;
  }
  // An existing target keeps its owner, group, mode and attributes, or is
  // left alone. A new file takes the source's permission bits without set-id
  // bits, less the umask, as cp does: it is owned by whoever runs the copy.
  if (sides.target_seen->present) {
    // Whether its file system is a share, asked once a device: the commit needs it.
    const dev_t dev = sides.target_seen->dev;
    if (!share_dev_ || *share_dev_ != dev) {
      share_dev_ = dev;
      on_share_ = fs_.on_share(plan.target);
    }
    r.on_share = on_share_ ? 1 : 0;
    // Content of another owner's takes no set-id bits or capabilities.
    const bool new_owner = sides.source_seen->uid != sides.target_seen->uid;
    step = replacement_keep_metadata(r, *sides.target_seen, *xattrs_, new_owner);
    if (!step.ok()) {
      why = reason_of_failed_step(sides.to, step);
      return false;
    }
  } else {
    if (!umask_) umask_ = fs_.umask();  // once a run: reading it is two system calls
    replacement_set_new_mode(r, sides.source_seen->mode, *umask_);
  }
  int64_t copied = 0;
  step = plan.snapshot.path.empty()
             ? copy_blocks(plan.source.get(), r.fd.get(), *sides.source_seen, &copied)
             : write_snapshot(plan.snapshot, r.fd.get(), &copied);
  progress_.end();
  if (!step.ok()) {
    why = std::strcmp(step.what, "read") == 0 ? reason_of(Why::kCannotRead, sides.from, step.error)
                                              : reason_of_failed_step(sides.to, step);
    return false;
  }
  if (!source_held(sides, plan, copied)) {
    why = reason_of(Why::kChangedDuringCopy, sides.from);
    return false;
  }
  // Stamped after the last write, through the descriptor that wrote it, so
  // the target appears with its final stamp.
  if (!stamp(r, *sides.source_seen)) {
    why = reason_of(Why::kCannotHoldTime, sides.to);
    return false;
  }
  return true;
}

bool Copier::commit(const CopySides& sides, Replacement& r, Reason& why) {
  Status step = replacement_make_durable(r, false);
  if (step.ok()) step = replacement_commit(r, sides.target_seen);
  // The rename on disk before the control file can record it.
  if (step.ok()) {
    step = fs_.sync_directory_of(r.target);
    if (!step.ok()) step = status_failed("sync", step.error);
  }
  if (step.ok()) return true;
  why = reason_of_failed_step(sides.to, step);
  return false;
}
