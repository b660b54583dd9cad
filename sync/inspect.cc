#include "sync/inspect.h"

#include <cerrno>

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

// What a line with an empty path lacks, or kNone. The split leaves A empty
// when the line begins with a space, B when nothing follows A (a NUL ends
// the text); an empty path would be queried as a file that is not there.
Why empty_path(const ControlRecord& rec) {
  const bool no_a = rec.file_name_a[0] == '\0';
  const bool no_b = rec.file_name_b[0] == '\0';
  if (no_a && no_b) return Why::kNoPath;
  return no_a || no_b ? Why::kOnePathOnly : Why::kNone;
}

// A pair that cannot be settled, and why.
void refuse(PairState& st, Reason why) {
  st.action_sw = 'E';
  st.reason = why;
}
}  // namespace

bool Inspector::names_run_file(const FileInfo& info) const {
  return info.present && run_files_.is_run_file(info.dev, info.ino);
}

void Inspector::inspect(const ControlRecord& rec, PairState& st, bool look_ahead) {
  st.action_sw = ' ';
  st.a = FileInfo();
  st.b = FileInfo();
  st.reason = Reason();
  if (rec.too_long) {  // only the start of a line
    refuse(st, reason_of(Why::kLineTooLong));
    return;
  }
  if (!names_a_pair(rec)) {  // fields that are no stamp and size
    refuse(st, reason_of(Why::kNotAPairLine));
    return;
  }
  if (const Why lacks = empty_path(rec); lacks != Why::kNone) {
    refuse(st, reason_of(lacks));
    return;
  }
  // Both queries come before any stamp is worked out.
  FileInfo info[2];
  Status queried[2];
  if (look_ahead && look_ahead_ != nullptr) {
    look_ahead_->query(rec, info, queried);
  } else {
    queried[0] = fs_.stat(rec.file_name_a, info[0]);
    queried[1] = fs_.stat(rec.file_name_b, info[1]);
  }
  st.a = info[0];
  st.b = info[1];
  if (!absent(queried[0])) {
    refuse(st, reason_of(Why::kCannotRead, 'A', queried[0].error));
  } else if (!absent(queried[1])) {
    refuse(st, reason_of(Why::kCannotRead, 'B', queried[1].error));
  } else if (names_run_file(st.a) || names_run_file(st.b)) {
    // The run's own files are no pair's, even in step with themselves.
    refuse(st, reason_of(Why::kNamesRunFile));
  }
  if (st.a.present) inspect_side(st.a, st.fta, st.dda, st.tta, st.fsa, st.clamped_a, st.keya);
  if (st.b.present) inspect_side(st.b, st.ftb, st.ddb, st.ttb, st.fsb, st.clamped_b, st.keyb);
}
