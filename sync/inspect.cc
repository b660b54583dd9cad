#include "sync/inspect.h"

#include <cerrno>

#include "sync/look_ahead.h"
#include "sync/run_files.h"
#include "sync/stamps.h"

namespace {
// Fills one present side from its status: stamp, size and clamp together.
void inspect_side(const FileInfo& info, ftime& ft, uint16_t& dd, uint16_t& tt, int64_t& fs,
                  bool& clamped, char* key) {
  clamped = stamp_words_from_time(info.mtime.tv_sec, &dd, &tt);
  ft = ftime_from_words(dd, tt);
  fs = info.size;
  make_stamp_text(ft, key);
}

// Only a file that is not there counts as missing and may become a copy's
// target; one whose status cannot be learnt (a directory without search
// permission, an I/O error) could be newer than the other.
bool absent(const Status& queried) {
  return queried.ok() || queried.error == ENOENT || queried.error == ENOTDIR;
}

bool names_run_file(const FileInfo& info) {
  return info.present && is_run_file(info.dev, info.ino);
}
}  // namespace

void inspect_pair(const ControlRecord& rec, PairState& st) {
  st.action_sw = ' ';
  st.a = FileInfo();
  st.b = FileInfo();
  if (!names_a_pair(rec)) {  // only the start of a line, or fields that are no stamp and size
    st.action_sw = 'E';
    return;
  }
  // Both queries come before any stamp is worked out.
  FileInfo info[2];
  Status queried[2];
  look_ahead_query(rec, info, queried);
  st.a = info[0];
  st.b = info[1];
  if (!absent(queried[0]) || !absent(queried[1])) st.action_sw = 'E';
  // The run's own files are no pair's, even in step with themselves.
  if (names_run_file(st.a) || names_run_file(st.b)) st.action_sw = 'E';
  if (st.a.present) inspect_side(st.a, st.fta, st.dda, st.tta, st.fsa, st.clamped_a, st.keya);
  if (st.b.present) inspect_side(st.b, st.ftb, st.ddb, st.ttb, st.fsb, st.clamped_b, st.keyb);
}
