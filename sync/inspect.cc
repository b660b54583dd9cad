#include "sync/inspect.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "os/files.h"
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

// A pair that cannot be settled, and why.
void refuse(PairState& st, const char* why) {
  st.action_sw = 'E';
  std::snprintf(st.reason, sizeof st.reason, "%s", why);
}

// "cannot read A: the system's reason" for a side whose status failed.
void refuse_unread(PairState& st, char side, int error) {
  st.action_sw = 'E';
  std::snprintf(st.reason, sizeof st.reason, "cannot read %c: %s", side, std::strerror(error));
}
}  // namespace

void inspect_pair(const ControlRecord& rec, PairState& st, bool look_ahead) {
  st.action_sw = ' ';
  st.a = FileInfo();
  st.b = FileInfo();
  st.reason[0] = '\0';
  if (rec.too_long) {  // only the start of a line
    refuse(st, "the line is too long to be a pair");
    return;
  }
  if (!names_a_pair(rec)) {  // fields that are no stamp and size
    refuse(st, "not a pair line (a path with a space?)");
    return;
  }
  // Both queries come before any stamp is worked out.
  FileInfo info[2];
  Status queried[2];
  if (look_ahead) {
    look_ahead_query(rec, info, queried);
  } else {
    queried[0] = query_file(rec.file_name_a, info[0]);
    queried[1] = query_file(rec.file_name_b, info[1]);
  }
  st.a = info[0];
  st.b = info[1];
  if (!absent(queried[0])) {
    refuse_unread(st, 'A', queried[0].error);
  } else if (!absent(queried[1])) {
    refuse_unread(st, 'B', queried[1].error);
  } else if (names_run_file(st.a) || names_run_file(st.b)) {
    // The run's own files are no pair's, even in step with themselves.
    refuse(st, "names the control file or rqx.rqx");
  }
  if (st.a.present) inspect_side(st.a, st.fta, st.dda, st.tta, st.fsa, st.clamped_a, st.keya);
  if (st.b.present) inspect_side(st.b, st.ftb, st.ddb, st.ttb, st.fsb, st.clamped_b, st.keyb);
}
