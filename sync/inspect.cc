#include "sync/inspect.h"

#include <cerrno>

#include "platform/files.h"
#include "sync/run_files.h"
#include "sync/stamps.h"

namespace {
// Fills one open side from the fstat its open made: stamp, size and mode
// together, so it stands for both stamp reads.
void inspect_side(const FileInfo& info, ftime& ft, uint16_t& dd, uint16_t& tt, int64_t& fs,
                  mode_t& mode, char* key) {
  stamp_words_from_time(info.mtime.tv_sec, &dd, &tt);
  ft = ftime_from_words(dd, tt);
  fs = info.size;
  mode = info.mode;
  make_stamp_text(ft, key);
}

// Only a file that is not there counts as missing and may become a copy's
// target; one that is there but cannot be read (no permission, an I/O error,
// no free handle) could be newer than the other.
bool absent(const Status& opened) {
  return opened.ok() || opened.error == ENOENT || opened.error == ENOTDIR;
}

bool names_run_file(const Fd& fd, const FileInfo& info) {
  return fd.is_open() && is_run_file(info.dev, info.ino);
}
}  // namespace

void inspect_pair(const ControlRecord& rec, PairState& st) {
  st.action_sw = ' ';
  st.a.close();
  st.b.close();
  if (!names_a_pair(rec)) {  // only the start of a line, or fields that are no stamp and size
    st.action_sw = 'E';
    return;
  }
  // Both opens come before any query.
  FileInfo info_a, info_b;
  const Status opened_a = open_regular_read(rec.file_name_a, st.a, info_a);
  const Status opened_b = open_regular_read(rec.file_name_b, st.b, info_b);
  if (!absent(opened_a) || !absent(opened_b)) st.action_sw = 'E';
  // The run's own files are no pair's, even in step with themselves.
  if (names_run_file(st.a, info_a) || names_run_file(st.b, info_b)) st.action_sw = 'E';
  if (st.a.is_open()) inspect_side(info_a, st.fta, st.dda, st.tta, st.fsa, st.modea, st.keya);
  if (st.b.is_open()) inspect_side(info_b, st.ftb, st.ddb, st.ttb, st.fsb, st.modeb, st.keyb);
}
