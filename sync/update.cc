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
#include "platform/replace_file.h"
#include "platform/screen.h"
#include "platform/signals.h"
#include "sync/copy_progress.h"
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

// Copies source from its current position to its end onto target. False when
// a read or a write failed or a stop signal arrived: the copy is then incomplete.
bool copy_blocks(int source, int target, int64_t total) {
  int64_t done = 0;
  int64_t started_writeback = 0;
  copy_progress_begin(total, monotonic_ns());
  for (;;) {
    if (stop_signal() != 0) return false;
    bytes_read = ::read(source, io_area, kCopyBlock);
    if (bytes_read < 0) {
      if (errno == EINTR) continue;  // the stop check above sees why
      return false;
    }
    // Only a read of nothing is the end: a short read does not prove it.
    if (bytes_read == 0) return true;
    if (!write_all(target, {io_area, static_cast<size_t>(bytes_read)}).ok()) return false;
    done += bytes_read;
    // Start the disk on what is written so far, so the sync before the rename waits less.
    if (done - started_writeback >= kWritebackChunk) {
      ::sync_file_range(target, started_writeback, done - started_writeback, SYNC_FILE_RANGE_WRITE);
      started_writeback = done;
    }
    copy_progress_step(done, monotonic_ns());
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

enum class Target { kExisting, kNew, kRefused };

// An existing target must be a regular file that opens for writing without
// being emptied, and not the run's own control or work file; anything else at
// its path is never written or replaced.
Target probe_target(const char* target, struct stat* st) {
  if (::stat(target, st) != 0) return errno == ENOENT ? Target::kNew : Target::kRefused;
  if (!S_ISREG(st->st_mode) || is_run_file(*st)) return Target::kRefused;
  Fd probe(::open(target, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!probe.is_open() || ::fstat(probe.get(), st) != 0 || !S_ISREG(st->st_mode)) {
    return Target::kRefused;
  }
  return Target::kExisting;
}

// Replaces the file at path by a copy of source, written to a temporary file
// and renamed over it only once complete, synced and stamped. False leaves
// the target exactly as it was and no temporary file behind.
bool copy_over(const char* path, Fd& target, const Fd& source, uint16_t date_word,
               uint16_t time_word, mode_t source_mode, int64_t size) {
  target.close();
  struct stat from;
  if (::fstat(source.get(), &from) != 0 || is_run_file(from)) return false;
  char target_path[PATH_MAX];
  if (!resolve_target(path, target_path)) return false;
  struct stat existing;
  const Target kind = probe_target(target_path, &existing);
  if (kind == Target::kRefused) return false;
  Replacement copy;
  if (!replacement_begin(copy, target_path).ok()) return false;
  // An existing target keeps its owner where allowed (as root) and its mode.
  // A new file takes the source's permission bits without set-id bits, as cp
  // does: it is owned by whoever runs the copy, not by the source's owner.
  // Not checked: file systems without permission bits refuse it, and the copy is sound anyway.
  if (kind == Target::kExisting) {
    replacement_set_owner_mode(copy, &existing, existing.st_mode & 07777);
  } else {
    replacement_set_owner_mode(copy, nullptr, source_mode & 0777);
  }
  const bool copied = copy_blocks(source.get(), copy.fd.get(), size);
  copy_progress_end();
  if (!copied) return false;
  // Stamped after the last write, through the descriptor that wrote it (a
  // second, read-only open could be refused), so the target appears with its
  // final stamp. Not checked: a copy left with its own stamp is copied back
  // over its source, the same bytes, at the next run.
  set_stamp_on(copy.fd.get(), date_word, time_word);
  return replacement_commit(copy, Durability::kData).ok();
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
    if (ok && to_a) ok = copy_over(rec.file_name_a, st.a, st.b, st.ddb, st.ttb, st.modeb, size);
    if (ok && !to_a) ok = copy_over(rec.file_name_b, st.b, st.a, st.dda, st.tta, st.modea, size);
    st.a.close();
    st.b.close();
    if (ok) {
      format_control_line(control_rec, rec.file_name_a, rec.file_name_b, key, size);
    } else {
      st.action_sw = 'E';
    }
  } else if (st.action_sw == 'D') {
    st.a.close();
    st.b.close();
    if (control_line_fits(rec.file_name_a, rec.file_name_b, st.keyb, st.fsa)) {
      format_control_line(control_rec, rec.file_name_a, rec.file_name_b, st.keyb, st.fsa);
    } else {
      st.action_sw = 'E';
    }
  }
  st.a.close();
  st.b.close();
  if (st.action_sw == 'E') show_error_line(control_rec);
}
