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

#include "platform/files.h"
#include "platform/screen.h"
#include "platform/signals.h"
#include "sync/copy_progress.h"
#include "sync/run_files.h"
#include "sync/stamps.h"

namespace {
constexpr int64_t kWritebackChunk = 8 << 20;
char io_area[kCopyBlock];  // one block of the source at a time, shared by every copy
ssize_t bytes_read = 0;

// Where a copy goes (a symbolic link's own file) and the temporary file beside it.
char target_path[PATH_MAX];
char temp_path[PATH_MAX];

constexpr std::string_view kTempTag = ".twinfold-XXXXXX";
constexpr std::string_view kErrorHead = "error with ";
constexpr std::string_view kErrorTail = " \n";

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
    if (!write_all(target, {io_area, static_cast<size_t>(bytes_read)})) return false;
    done += bytes_read;
    // Start the disk on what is written so far, so the sync before the rename waits less.
    if (done - started_writeback >= kWritebackChunk) {
      ::sync_file_range(target, started_writeback, done - started_writeback, SYNC_FILE_RANGE_WRITE);
      started_writeback = done;
    }
    copy_progress_step(done, monotonic_ns());
  }
}

// The file a copy replaces: path itself or, for a symbolic link, the file it
// names, so that the link stays a link. False for a dangling link.
bool resolve_target(const char* path) {
  const size_t len = strnlen(path, PATH_MAX);
  if (len == 0 || len == PATH_MAX) return false;
  struct stat lst;
  if (::lstat(path, &lst) == 0 && S_ISLNK(lst.st_mode)) {
    return ::realpath(path, target_path) != nullptr;
  }
  std::memcpy(target_path, path, len + 1);
  return true;
}

enum class Target { kExisting, kNew, kRefused };

// An existing target must be a regular file that opens for writing without
// being emptied, and not the run's own control or work file; anything else at
// its path is never written or replaced.
Target probe_target(struct stat* st) {
  if (::stat(target_path, st) != 0) return errno == ENOENT ? Target::kNew : Target::kRefused;
  if (!S_ISREG(st->st_mode) || is_run_file(*st)) return Target::kRefused;
  Fd probe(::open(target_path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!probe.is_open() || ::fstat(probe.get(), st) != 0 || !S_ISREG(st->st_mode)) {
    return Target::kRefused;
  }
  return Target::kExisting;
}

// ".<basename>.twinfold-XXXXXX" in the target's directory, the basename cut
// so that the name stays within NAME_MAX and the path within PATH_MAX.
bool make_temp_name() {
  const std::string_view path(target_path);
  const size_t slash = path.rfind('/');
  const std::string_view dir = slash == std::string_view::npos ? "" : path.substr(0, slash + 1);
  std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t fixed = 1 + kTempTag.size();
  if (base.empty() || dir.size() + fixed + 1 > PATH_MAX) return false;
  const size_t room = std::min<size_t>(NAME_MAX - fixed, PATH_MAX - 1 - fixed - dir.size());
  base = base.substr(0, std::min(base.size(), room));
  char* out = temp_path;
  out = std::copy(dir.begin(), dir.end(), out);
  *out++ = '.';
  out = std::copy(base.begin(), base.end(), out);
  out = std::copy(kTempTag.begin(), kTempTag.end(), out);
  *out = '\0';
  return true;
}

// Replaces the file at path by a copy of source, written to a temporary file
// and renamed over it only once complete, synced and stamped. False leaves
// the target exactly as it was and no temporary file behind.
bool copy_over(const char* path, Fd& target, const Fd& source, uint16_t date_word,
               uint16_t time_word, mode_t source_mode, int64_t size) {
  target.close();
  struct stat from;
  if (::fstat(source.get(), &from) != 0 || is_run_file(from)) return false;
  if (!resolve_target(path)) return false;
  struct stat existing;
  const Target kind = probe_target(&existing);
  if (kind == Target::kRefused || !make_temp_name()) return false;
  Fd temp(::mkostemp(temp_path, O_CLOEXEC));
  if (!temp.is_open()) return false;
  // The owner is kept where allowed (as root); before fchmod, whose set-id bits chown clears.
  if (kind == Target::kExisting) ::fchown(temp.get(), existing.st_uid, existing.st_gid);
  // Not checked: file systems without permission bits refuse it, and the copy is sound anyway.
  // A new file takes the source's permission bits without set-id bits, as cp does: it is
  // owned by whoever runs the copy, not by the source's owner.
  ::fchmod(temp.get(), kind == Target::kExisting ? existing.st_mode & 07777 : source_mode & 0777);
  bool ok = copy_blocks(source.get(), temp.get(), size);
  copy_progress_end();
  // Stamped after the last write, through the descriptor that wrote it (a
  // second, read-only open could be refused), so the target appears with its
  // final stamp. Not checked: a copy left with its own stamp is copied back
  // over its source, the same bytes, at the next run.
  if (ok) set_stamp_on(temp.get(), date_word, time_word);
  ok = ok && ::fdatasync(temp.get()) == 0;
  ok = temp.close() && ok;
  ok = ok && ::rename(temp_path, target_path) == 0;
  if (!ok) ::unlink(temp_path);
  return ok;
}

void show_error_line(const RecordBuffer& control_rec) {
  const std::string_view line(control_rec.text, strnlen(control_rec.text, sizeof control_rec.text));
  locate(15, 10);
  console_write_line(1, kErrorHead, line, kErrorTail);
}
}  // namespace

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
