// The write, stamp, durable, verify and commit stages of a copy.
#include "sync/copy.h"

#include <cerrno>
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

// The next part of the copy, at most one block through io_area_, or, while
// in_kernel, up to kWritebackChunk in the kernel (no copy through user
// memory). The bytes moved, 0 at the end, or a failed read or write.
Status Copier::copy_some(int source, int target, bool& in_kernel, int64_t done, size_t* moved) {
  if (in_kernel) {
    const Status copied = fs_.copy_range(source, target, kWritebackChunk, *moved);
    const int err = copied.error;
    // Where the kernel cannot copy between these files (another file system,
    // a proc file that reads as empty), the first call says so: read and write instead.
    if (done == 0 && ((copied.ok() && *moved == 0) ||
                      (!copied.ok() && err != EINTR && err != EIO && !write_error(err)))) {
      in_kernel = false;
    } else if (!copied.ok()) {
      return status_failed(write_error(err) ? "write" : "read", err);
    } else {
      return status_ok();
    }
  }
  const Status read = fs_.read(source, {io_area_.get(), kCopyBlock}, *moved);
  if (!read.ok()) return status_failed("read", read.error);
  if (*moved == 0) return status_ok();
  const Status wrote = fs_.write(target, {io_area_.get(), *moved});
  return wrote.ok() ? wrote : status_failed("write", wrote.error);
}

// Copies source from its current position to its end onto target; done
// receives the bytes copied. A failed read ("read") or write ("write"), or a
// stop signal ("stopped"), leaves the copy incomplete.
Status Copier::copy_blocks(int source, int target, int64_t total, int64_t* done) {
  int64_t started_writeback = 0;
  bool in_kernel = true;
  *done = 0;
  progress_.begin(total, monotonic_ns());
  for (;;) {
    if (stop_signal() != 0) return status_failed("stopped", EINTR);
    size_t moved = 0;
    const Status step = copy_some(source, target, in_kernel, *done, &moved);
    if (!step.ok()) {
      if (step.error == EINTR) continue;  // the stop check above sees why
      return step;
    }
    // Only a read of nothing is the end: a short read does not prove it.
    if (moved == 0) return status_ok();
    *done += static_cast<int64_t>(moved);
    // Start the disk on what is written so far, so the sync before the rename waits less.
    if (*done - started_writeback >= kWritebackChunk) {
      fs_.start_writeback(target, started_writeback, *done - started_writeback);
      started_writeback = *done;
    }
    progress_.step(*done, monotonic_ns());
  }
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

bool Copier::write(const CopySides& sides, CopyPlan& plan, Replacement& r, Reason& why) {
  Status step = replacement_begin(fs_, r, plan.target);
  if (!step.ok()) {
    why = reason_of_failed_step(sides.to, step);
    return false;
  }
  // An existing target keeps its owner, group, mode and attributes, or is
  // left alone. A new file takes the source's permission bits without set-id
  // bits, less the umask, as cp does: it is owned by whoever runs the copy.
  if (sides.target_seen->present) {
    // Content of another owner's takes no set-id bits or capabilities.
    const bool new_owner = sides.source_seen->uid != sides.target_seen->uid;
    step = replacement_keep_metadata(r, *sides.target_seen, *xattrs_, new_owner);
    if (!step.ok()) {
      why = reason_of_failed_step(sides.to, step);
      return false;
    }
  } else {
    replacement_set_new_mode(r, sides.source_seen->mode);
  }
  int64_t copied = 0;
  step = copy_blocks(plan.source.get(), r.fd.get(), sides.source_seen->size, &copied);
  progress_.end();
  if (!step.ok()) {
    why = std::strcmp(step.what, "read") == 0 ? reason_of(Why::kCannotRead, sides.from, step.error)
                                              : reason_of_failed_step(sides.to, step);
    return false;
  }
  // After the last read: the source still as seen and every byte of it copied.
  FileInfo source_now;
  if (!fs_.fstat(plan.source.get(), source_now).ok() ||
      !same_version(*sides.source_seen, source_now, false) || copied != sides.source_seen->size) {
    why = reason_of(Why::kChangedDuringCopy, sides.from);
    return false;
  }
  plan.source.close();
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
  if (step.ok()) return true;
  why = reason_of_failed_step(sides.to, step);
  return false;
}
