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
#include <memory>
#include <string_view>

#include "os/fd.h"
#include "os/files.h"
#include "os/replace_file.h"
#include "os/signals.h"
#include "screen/quote.h"
#include "screen/screen.h"
#include "screen/terminal.h"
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
// An error line from row 15 is cut at row 18, never scrolling; its reason
// follows on the row below it, at most row 19.
constexpr int kErrorLastRow = 18;
constexpr int kReasonColumn = 10;
constexpr int kReasonCells = 80 - kReasonColumn + 1;  // to the 80th column, never wrapping
// A line too long for the record buffer: its error line awaits the rest of the line.
bool error_line_open = false;
// The reason of the error line being shown, and the row the last reason took (0: none).
char line_reason[kReasonSize];
int reason_row = 0;
int text_end_row = 15;                     // where the error line's text ended on the screen
const ControlRecord* line_pair = nullptr;  // the pair of the error line being shown

// A failure of the copy's writes: a full disk, a quota, a file size limit.
bool write_error(int err) {
  return err == ENOSPC || err == EDQUOT || err == EFBIG;
}

// The next part of the copy, at most one block through io_area, or, while
// in_kernel, up to kWritebackChunk in the kernel (no copy through user
// memory). The bytes moved, 0 at the end, or a failed read or write.
Status copy_some(int source, int target, bool& in_kernel, int64_t done, ssize_t* moved) {
  if (in_kernel) {
    *moved = ::copy_file_range(source, nullptr, target, nullptr, kWritebackChunk, 0);
    const int err = errno;
    // Where the kernel cannot copy between these files (another file system,
    // a proc file that reads as empty), the first call says so: read and write instead.
    if (done == 0 &&
        (*moved == 0 || (*moved < 0 && err != EINTR && err != EIO && !write_error(err)))) {
      in_kernel = false;
    } else if (*moved < 0) {
      return status_failed(write_error(err) ? "write" : "read", err);
    } else {
      return status_ok();
    }
  }
  *moved = ::read(source, io_area, kCopyBlock);
  if (*moved < 0) return status_failed("read", errno);
  if (*moved == 0) return status_ok();
  return write_all(target, {io_area, static_cast<size_t>(*moved)});
}

// Copies source from its current position to its end onto target; done
// receives the bytes copied. A failed read ("read") or write ("write"), or a
// stop signal ("stopped"), leaves the copy incomplete.
Status copy_blocks(int source, int target, int64_t total, int64_t* done) {
  int64_t started_writeback = 0;
  bool in_kernel = true;
  *done = 0;
  copy_progress_begin(total, monotonic_ns());
  for (;;) {
    if (stop_signal() != 0) return status_failed("stopped", EINTR);
    const Status moved = copy_some(source, target, in_kernel, *done, &bytes_read);
    if (!moved.ok()) {
      if (moved.error == EINTR) continue;  // the stop check above sees why
      return moved;
    }
    // Only a read of nothing is the end: a short read does not prove it.
    if (bytes_read == 0) return status_ok();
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

// Why a copy was not made, into the pair's reason; false, for the caller to return.
bool refuse(char* why, const char* format, char side, const char* detail = "") {
  std::snprintf(why, kReasonSize, format, side, detail);
  return false;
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
bool target_as_seen(const char* target, const FileInfo& seen, char side, char* why) {
  struct stat st;
  if (::stat(target, &st) != 0) {
    if (errno == ENOENT && !seen.present) return true;
    if (errno == ENOENT) return refuse(why, "%c was removed during the run", side);
    return refuse(why, "cannot write %c: %s", side, std::strerror(errno));
  }
  if (S_ISDIR(st.st_mode)) return refuse(why, "%c is a directory", side);
  if (!S_ISREG(st.st_mode)) return refuse(why, "%c is not a regular file", side);
  if (!seen.present) return refuse(why, "%c appeared during the run", side);
  if (is_run_file(st)) return refuse(why, "%c names the control file or rqx.rqx", side);
  if (!same_version(seen, file_info_of(st), true)) {
    return refuse(why, "%c changed during the run", side);
  }
  Fd probe(::open(target, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!probe.is_open()) return refuse(why, "cannot write %c: %s", side, std::strerror(errno));
  return true;
}

// The source as inspection saw it, open for reading; false when it cannot be
// opened or is no longer that version.
bool open_source(const char* path, const FileInfo& seen, Fd& source, char side, char* why) {
  FileInfo now;
  const Status opened = open_regular_read(path, source, now);
  if (!opened.ok()) return refuse(why, "cannot read %c: %s", side, std::strerror(opened.error));
  if (!source.is_open() || !same_version(seen, now, false)) {
    return refuse(why, "%c changed during the run", side);
  }
  if (is_run_file(now.dev, now.ino))
    return refuse(why, "%c names the control file or rqx.rqx", side);
  return true;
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

// What every copy starts with, a dry run's too: the source open as the
// version inspected, and the target resolved into target_path (PATH_MAX
// bytes) and still as inspection saw it.
bool open_both(const char* source_name, const FileInfo& source_seen, const char* target_name,
               const FileInfo& target_seen, bool to_a, Fd& source, char* target_path, char* why) {
  const char from = to_a ? 'B' : 'A';
  const char to = to_a ? 'A' : 'B';
  if (!open_source(source_name, source_seen, source, from, why)) return false;
  if (!resolve_target(target_name, target_path)) return refuse(why, "%c is a dangling link", to);
  return target_as_seen(target_path, target_seen, to, why);
}

// What a dry run can know of a copy without making it: the source opens as
// the version inspected, the target is still as seen and writable, and its
// directory takes a new file.
bool check_copy(const char* source_name, const FileInfo& source_seen, const char* target_name,
                const FileInfo& target_seen, bool to_a, char* why) {
  const char to = to_a ? 'A' : 'B';
  Fd source;
  char target_path[PATH_MAX];
  if (!open_both(source_name, source_seen, target_name, target_seen, to_a, source, target_path,
                 why)) {
    return false;
  }
  char dir[PATH_MAX];
  std::snprintf(dir, sizeof dir, "%s", target_path);
  char* slash = std::strrchr(dir, '/');
  if (slash == nullptr) {
    std::strcpy(dir, ".");
  } else {
    slash[slash == dir ? 1 : 0] = '\0';
  }
  if (::faccessat(AT_FDCWD, dir, W_OK | X_OK, AT_EACCESS) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      return refuse(why, "the directory of %c does not exist", to);
    }
    return refuse(why, "cannot write %c: %s", to, std::strerror(errno));
  }
  return true;
}

// "twinfold: VERB SOURCE over TARGET" on standard error, where that is not the screen.
void tell_copy(const char* verb, const char* source, const char* target) {
  if (terminal_is_stream(2)) return;
  write_all(2, "twinfold: ");
  write_all(2, verb);
  write_all(2, " ");
  write_quoted(2, source);
  write_all(2, " over ");
  write_quoted(2, target);
  write_all(2, "\n");
}

// Why the replacement of side's file failed, from its failed step.
bool refuse_replacement(char* why, char side, const Status& failed) {
  const std::string_view what = failed.what;
  if (what == "target changed") return refuse(why, "%c changed during the copy", side);
  if (what == "target appeared") return refuse(why, "%c appeared during the copy", side);
  if (what == "stopped") return refuse(why, "stopped before %c was replaced", side);
  if (what == "owner") return refuse(why, "cannot keep the owner and group of %c", side);
  if (what == "attributes") {
    return refuse(why, "cannot keep the attributes of %c: %s", side, std::strerror(failed.error));
  }
  if (what == "temporary file" && failed.error == ENOENT) {
    return refuse(why, "the directory of %c does not exist", side);
  }
  return refuse(why, "cannot write %c: %s", side, std::strerror(failed.error));
}

// Replaces the file at target_name by a copy of the file at source_name,
// written to a temporary file and renamed over it only once complete, synced
// and stamped, and only while both are still as inspection saw them. False
// leaves the target exactly as it was and no temporary file behind, and says
// why in why (kReasonSize bytes); the sides are the letters of the pair.
// With set_aside, a complete copy waits in copy for the batch's commit.
bool write_copy(const char* source_name, const FileInfo& source_seen, const char* target_name,
                const FileInfo& target_seen, bool to_a, char* why, Replacement& copy,
                bool set_aside) {
  const char from = to_a ? 'B' : 'A';
  const char to = to_a ? 'A' : 'B';
  Fd source;
  char target_path[PATH_MAX];
  if (!open_both(source_name, source_seen, target_name, target_seen, to_a, source, target_path,
                 why)) {
    return false;
  }
  Status step = replacement_begin(copy, target_path);
  if (!step.ok()) return refuse_replacement(why, to, step);
  // An existing target keeps its owner, group, mode and attributes, or is
  // left alone. A new file takes the source's permission bits without set-id
  // bits, less the umask, as cp does: it is owned by whoever runs the copy.
  if (target_seen.present) {
    step = replacement_keep_metadata(copy, target_seen);
    if (!step.ok()) return refuse_replacement(why, to, step);
  } else {
    replacement_set_new_mode(copy, source_seen.mode);
  }
  int64_t copied = 0;
  step = copy_blocks(source.get(), copy.fd.get(), source_seen.size, &copied);
  copy_progress_end();
  if (!step.ok() && std::strcmp(step.what, "read") == 0) {
    return refuse(why, "cannot read %c: %s", from, std::strerror(step.error));
  }
  if (!step.ok()) return refuse_replacement(why, to, step);
  if (!source_held_still(source.get(), source_seen, copied)) {
    return refuse(why, "%c changed during the copy", from);
  }
  // Stamped after the last write, through the descriptor that wrote it, so
  // the target appears with its final stamp.
  if (!stamp_copy(copy.fd.get(), source_seen)) {
    return refuse(why, "%c cannot hold the time of its source", to);
  }
  if (set_aside) {  // the batch commits it, with others
    step = replacement_set_aside(copy);
    return step.ok() || refuse_replacement(why, to, step);
  }
  step = replacement_commit(copy, Durability::kData, &target_seen);
  if (!step.ok()) return refuse_replacement(why, to, step);
  // A later pair may name the file just written, under any name.
  look_ahead_invalidate();
  return true;
}

// write_copy, and on failure the temporary file goes at once, also when it
// was to wait in the batch, whose slot it would otherwise keep open.
bool copy_over(const char* source_name, const FileInfo& source_seen, const char* target_name,
               const FileInfo& target_seen, bool to_a, char* why, Replacement& copy,
               bool set_aside) {
  if (write_copy(source_name, source_seen, target_name, target_seen, to_a, why, copy, set_aside)) {
    return true;
  }
  replacement_abandon(copy);
  return false;
}

// ---- Small copies committed together

// A small copy over an existing file waits in the batch: its sync, the
// expensive part, then runs with those of the next copies, and the renames
// follow in order. Every line from the first such copy on is held, so that
// the work file gets the lines in order and a copy whose commit fails gets
// its line as read.
constexpr int kBatchLines = 64;
constexpr int64_t kBatchedSize = 1 << 20;  // a larger copy's sync is its data's, and goes alone

struct HeldLine {
  bool copy = false;  // a copy waiting for its commit; else a plain line
  bool to_a = false;
  RecordBuffer line;      // what the work file gets: a copy's settled line
  RecordBuffer original;  // a copy's line as read, should its commit fail
  FileInfo target_seen;
  Replacement replacement;
};
// Made at the first waiting copy, so that a run without one never touches it.
std::unique_ptr<HeldLine[]> held;
int held_count = 0;
ControlRecord held_fields;  // a failed copy's line split again, for its error line

// Why a held copy failed, into held_reason.
char held_reason[kReasonSize];

// The reason under its error line: on the row below the line where standard
// output is the screen, else on row 16; and, where standard error is not the
// screen, as "twinfold: PATH_A PATH_B: REASON" there.
void show_reason() {
  if (!terminal_is_stream(2)) {
    write_all(2, "twinfold: ");
    write_quoted(2, line_pair->file_name_a);
    write_all(2, " ");
    write_quoted(2, line_pair->file_name_b);
    write_all(2, ": ");
    write_all(2, line_reason);
    write_all(2, "\n");
  }
  reason_row = terminal_is_stream(1) ? std::clamp(text_end_row + 1, 16, 19) : 16;
  locate(reason_row, kReasonColumn);
  // A reason is plain ASCII: its bytes are its cells.
  screen_print_outside({line_reason, std::min(strlen(line_reason), size_t{kReasonCells})});
}

// The line as read, up to a NUL; a line too long for the buffer goes on in
// show_error_line_rest, unless a NUL ended its text already.
void show_error_line(const ControlRecord& rec, const RecordBuffer& control_rec,
                     const char* reason) {
  if (reason_row != 0) {  // the last reason goes with its line
    locate(reason_row, kReasonColumn);
    screen_print_padded("", kReasonCells);
    reason_row = 0;
  }
  std::snprintf(line_reason, sizeof line_reason, "%s", reason);
  line_pair = &rec;
  const size_t len = strnlen(control_rec.text, control_rec.len);
  locate(15, 10);
  console_line_begin(1, kErrorHead, kErrorLastRow);
  console_line_more({control_rec.text, len});
  text_end_row = cursor_row();
  error_line_open = control_rec.too_long && len == control_rec.len;
  if (!error_line_open) {
    console_line_end(kErrorTail);
    show_reason();
  }
}
}  // namespace

void show_error_line_rest(std::string_view rest) {
  if (!error_line_open) return;
  const size_t nul = rest.find('\0');
  console_line_more(rest.substr(0, nul));
  text_end_row = cursor_row();
  if (nul != std::string_view::npos) end_error_line();
}

void end_error_line() {
  if (!error_line_open) return;
  error_line_open = false;
  console_line_end(kErrorTail);
  show_reason();
}

bool update_pair(const ControlRecord& rec, PairState& st, RecordBuffer& control_rec,
                 const RunOptions& options) {
  if (st.action_sw == 'A' || st.action_sw == 'B') {
    const bool to_a = st.action_sw == 'A';
    const char* key = to_a ? st.keyb : st.keya;
    const int64_t size = to_a ? st.fsb : st.fsa;
    // A settled line that cannot be recorded would undo the copy's purpose: touch nothing.
    bool ok = control_line_fits(rec.file_name_a, rec.file_name_b, key, size);
    if (!ok) std::snprintf(st.reason, sizeof st.reason, "the settled line would be too long");
    const char* source = to_a ? rec.file_name_b : rec.file_name_a;
    const char* target = to_a ? rec.file_name_a : rec.file_name_b;
    const FileInfo& source_seen = to_a ? st.b : st.a;
    const FileInfo& target_seen = to_a ? st.a : st.b;
    if (ok && options.dry_run) {
      ok = check_copy(source, source_seen, target, target_seen, to_a, st.reason);
      if (ok) tell_copy("would copy", source, target);
    } else if (ok) {
      const bool defer = options.batch && target_seen.present && source_seen.size <= kBatchedSize &&
                         held_count < kBatchLines;
      if (defer && !held) held = std::make_unique<HeldLine[]>(kBatchLines);
      HeldLine* h = defer ? &held[held_count] : nullptr;
      Replacement now;
      ok = copy_over(source, source_seen, target, target_seen, to_a, st.reason,
                     defer ? h->replacement : now, defer);
      if (ok && defer) {
        h->copy = true;
        h->to_a = to_a;
        h->original = control_rec;
        h->target_seen = target_seen;
        format_control_line(control_rec, rec.file_name_a, rec.file_name_b, key, size);
        h->line = control_rec;
        ++held_count;
        return true;
      }
      if (ok && options.verbose) tell_copy("copied", source, target);
    }
    if (ok) {
      format_control_line(control_rec, rec.file_name_a, rec.file_name_b, key, size);
    } else {
      st.action_sw = 'E';
    }
  } else if (st.action_sw == 'D') {
    if (!format_control_line(control_rec, rec.file_name_a, rec.file_name_b, st.keyb, st.fsa)) {
      st.action_sw = 'E';
      std::snprintf(st.reason, sizeof st.reason, "the settled line would be too long");
    }
  }
  if (st.action_sw == 'E') show_error_line(rec, control_rec, st.reason);
  return false;
}

bool batch_open() {
  return held_count > 0;
}

bool batch_full() {
  return held_count == kBatchLines;
}

bool batch_names(const PairState& st) {
  for (int i = 0; i < held_count; ++i) {
    const FileInfo& t = held[i].target_seen;
    if (!held[i].copy) continue;
    for (const FileInfo* side : {&st.a, &st.b}) {
      if (side->present && side->dev == t.dev && side->ino == t.ino) return true;
    }
  }
  return false;
}

void batch_hold(const RecordBuffer& line) {
  HeldLine& h = held[held_count++];
  h.copy = false;
  h.line = line;
}

int batch_flush(TextWriter& work) {
  int failed = 0;
  // The syncs first, one after another: the first waits for the disk, the
  // others mostly find their data written by then. Then the renames, in order.
  Status synced[kBatchLines];
  for (int i = 0; i < held_count; ++i) {
    if (held[i].copy) synced[i] = replacement_sync(held[i].replacement);
  }
  for (int i = 0; i < held_count; ++i) {
    HeldLine& h = held[i];
    if (!h.copy) {
      write_control_record(work, h.line);
      continue;
    }
    Status step = synced[i];
    if (step.ok()) step = replacement_commit(h.replacement, Durability::kSynced, &h.target_seen);
    if (step.ok()) {
      look_ahead_invalidate();
      write_control_record(work, h.line);
      continue;
    }
    replacement_abandon(h.replacement);
    ++failed;
    split_control_line(h.original, held_fields);
    refuse_replacement(held_reason, h.to_a ? 'A' : 'B', step);
    show_error_line(held_fields, h.original, held_reason);
    write_control_record(work, h.original);
  }
  held_count = 0;
  return failed;
}

void batch_drop() {
  for (int i = 0; i < held_count; ++i) replacement_abandon(held[i].replacement);
  held_count = 0;
}
