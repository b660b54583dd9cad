#include "sync/update.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/fd.h"
#include "platform/files.h"
#include "platform/replace_file.h"
#include "platform/screen.h"
#include "platform/signals.h"
#include "sync/copy_progress.h"
#include "sync/look_ahead.h"
#include "sync/run_files.h"
#include "sync/stamps.h"

namespace {
constexpr int64_t kWritebackChunk = 8 << 20;
char io_area[kCopyBlock];  // one block of the source at a time, shared by every copy
ssize_t bytes_read = 0;

constexpr std::string_view kErrorHead = "error with ";
constexpr std::string_view kErrorTail = " \n";
constexpr int kErrorLastRow = 19;  // an error line from row 15 is cut there, never scrolling
// A line too long for the record buffer: its error line awaits the rest of the line.
bool error_line_open = false;

// The next part of the copy, at most one block through io_area, or, while
// in_kernel, up to kWritebackChunk in the kernel (no copy through user
// memory). The bytes moved, 0 at the end, or -1 on a failure.
ssize_t copy_some(int source, int target, bool& in_kernel, int64_t done) {
  if (in_kernel) {
    const ssize_t n = ::copy_file_range(source, nullptr, target, nullptr, kWritebackChunk, 0);
    // Where the kernel cannot copy between these files (another file system,
    // a proc file that reads as empty), the first call says so: read and write instead.
    if (done == 0 && (n == 0 || (n < 0 && errno != EINTR && errno != EIO && errno != ENOSPC &&
                                 errno != EDQUOT && errno != EFBIG))) {
      in_kernel = false;
    } else {
      return n;
    }
  }
  const ssize_t n = ::read(source, io_area, kCopyBlock);
  if (n <= 0) return n;
  return write_all(target, {io_area, static_cast<size_t>(n)}).ok() ? n : -1;
}

// Copies source from its current position to its end onto target; done
// receives the bytes copied. False when a read or a write failed or a stop
// signal arrived: the copy is then incomplete.
bool copy_blocks(int source, int target, int64_t total, int64_t* done) {
  int64_t started_writeback = 0;
  bool in_kernel = true;
  *done = 0;
  copy_progress_begin(total, monotonic_ns());
  for (;;) {
    if (stop_signal() != 0) return false;
    bytes_read = copy_some(source, target, in_kernel, *done);
    if (bytes_read < 0) {
      if (errno == EINTR) continue;  // the stop check above sees why
      return false;
    }
    // Only a read of nothing is the end: a short read does not prove it.
    if (bytes_read == 0) return true;
    *done += bytes_read;
    // Start the disk on what is written so far, so the sync before the rename waits less.
    if (*done - started_writeback >= kWritebackChunk) {
      ::sync_file_range(target, started_writeback, *done - started_writeback,
                        SYNC_FILE_RANGE_WRITE);
      started_writeback = *done;
    }
    copy_progress_step(*done, monotonic_ns());
  }
}

// The file a copy replaces, into target (PATH_MAX bytes): path itself or,
// for a symbolic link, the file it names, so that the link stays a link.
// False for a dangling link.
bool resolve_target(const char* path, char* target) {
  const size_t len = strnlen(path, PATH_MAX);
  if (len == 0 || len == PATH_MAX) return false;
  struct stat lst;
  if (::lstat(path, &lst) == 0 && S_ISLNK(lst.st_mode)) return ::realpath(path, target) != nullptr;
  std::memcpy(target, path, len + 1);
  return true;
}

// The target must still be what inspection saw: not there, or the same
// version of a regular file that opens for writing without being emptied and
// is not the run's own control or work file. Anything else at its path is
// never written or replaced.
bool target_as_seen(const char* target, const FileInfo& seen) {
  struct stat st;
  if (::stat(target, &st) != 0) return errno == ENOENT && !seen.present;
  if (!seen.present || is_run_file(st) || !same_version(seen, file_info_of(st), true)) {
    return false;
  }
  Fd probe(::open(target, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  return probe.is_open() && ::fstat(probe.get(), &st) == 0 && S_ISREG(st.st_mode);
}

// The source as inspection saw it, open for reading; false when it cannot be
// opened or is no longer that version.
bool open_source(const char* path, const FileInfo& seen, Fd& source) {
  FileInfo now;
  if (!open_regular_read(path, source, now).ok() || !source.is_open()) return false;
  struct stat st;
  return ::fstat(source.get(), &st) == 0 && !is_run_file(st) && same_version(seen, now, false);
}

// After the last read: the source still as seen and every byte of it copied.
bool source_held_still(int source, const FileInfo& seen, int64_t copied) {
  struct stat st;
  return ::fstat(source, &st) == 0 && same_version(seen, file_info_of(st), false) &&
         copied == seen.size;
}

// Gives the copy the source's exact modification time and reads it back: a
// file system that cannot hold it (a 32-bit time field) would leave a stamp
// the next run takes for a change.
bool stamp_copy(int fd, const FileInfo& source) {
  struct timespec times[2] = {};
  times[0].tv_nsec = UTIME_OMIT;  // the access time is left as it is
  times[1] = source.mtime;
  struct stat st;
  if (::futimens(fd, times) != 0 || ::fstat(fd, &st) != 0) return false;
  uint16_t want_date, want_time, got_date, got_time;
  stamp_words_from_time(source.mtime.tv_sec, &want_date, &want_time);
  stamp_words_from_time(st.st_mtim.tv_sec, &got_date, &got_time);
  return want_date == got_date && want_time == got_time;
}

// Replaces the file at target_name by a copy of the file at source_name,
// written to a temporary file and renamed over it only once complete, synced
// and stamped, and only while both are still as inspection saw them. False
// leaves the target exactly as it was and no temporary file behind.
bool copy_over(const char* source_name, const FileInfo& source_seen, const char* target_name,
               const FileInfo& target_seen) {
  Fd source;
  if (!open_source(source_name, source_seen, source)) return false;
  char target_path[PATH_MAX];
  if (!resolve_target(target_name, target_path) || !target_as_seen(target_path, target_seen)) {
    return false;
  }
  Replacement copy;
  if (!replacement_begin(copy, target_path).ok()) return false;
  // An existing target keeps its owner, group, mode and attributes, or is
  // left alone. A new file takes the source's permission bits without set-id
  // bits, less the umask, as cp does: it is owned by whoever runs the copy.
  if (target_seen.present) {
    if (!replacement_keep_metadata(copy, target_seen).ok()) return false;
  } else {
    replacement_set_new_mode(copy, source_seen.mode);
  }
  int64_t copied = 0;
  const bool complete = copy_blocks(source.get(), copy.fd.get(), source_seen.size, &copied);
  copy_progress_end();
  if (!complete || !source_held_still(source.get(), source_seen, copied)) return false;
  // Stamped after the last write, through the descriptor that wrote it, so
  // the target appears with its final stamp.
  if (!stamp_copy(copy.fd.get(), source_seen)) return false;
  const bool made = replacement_commit(copy, Durability::kData, &target_seen).ok();
  // A later pair may name the file just written, under any name.
  if (made) look_ahead_invalidate();
  return made;
}

// The line as read, up to a NUL; a line too long for the buffer goes on in
// show_error_line_rest, unless a NUL ended its text already.
void show_error_line(const RecordBuffer& control_rec) {
  const size_t len = strnlen(control_rec.text, control_rec.len);
  locate(15, 10);
  console_line_begin(1, kErrorHead, kErrorLastRow);
  console_line_more({control_rec.text, len});
  error_line_open = control_rec.too_long && len == control_rec.len;
  if (!error_line_open) console_line_end(kErrorTail);
}
}  // namespace

void show_error_line_rest(std::string_view rest) {
  if (!error_line_open) return;
  const size_t nul = rest.find('\0');
  console_line_more(rest.substr(0, nul));
  if (nul != std::string_view::npos) end_error_line();
}

void end_error_line() {
  if (!error_line_open) return;
  error_line_open = false;
  console_line_end(kErrorTail);
}

void update_pair(const ControlRecord& rec, PairState& st, RecordBuffer& control_rec) {
  if (st.action_sw == 'A' || st.action_sw == 'B') {
    const bool to_a = st.action_sw == 'A';
    const char* key = to_a ? st.keyb : st.keya;
    const int64_t size = to_a ? st.fsb : st.fsa;
    // A settled line that cannot be recorded would undo the copy's purpose: touch nothing.
    bool ok = control_line_fits(rec.file_name_a, rec.file_name_b, key, size);
    if (ok && to_a) ok = copy_over(rec.file_name_b, st.b, rec.file_name_a, st.a);
    if (ok && !to_a) ok = copy_over(rec.file_name_a, st.a, rec.file_name_b, st.b);
    if (ok) {
      format_control_line(control_rec, rec.file_name_a, rec.file_name_b, key, size);
    } else {
      st.action_sw = 'E';
    }
  } else if (st.action_sw == 'D') {
    if (control_line_fits(rec.file_name_a, rec.file_name_b, st.keyb, st.fsa)) {
      format_control_line(control_rec, rec.file_name_a, rec.file_name_b, st.keyb, st.fsa);
    } else {
      st.action_sw = 'E';
    }
  }
  if (st.action_sw == 'E') show_error_line(control_rec);
}
