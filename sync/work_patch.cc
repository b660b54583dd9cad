/*
 * Stores each patch as a three-number head followed by the line's bytes, and replays them in the
 * order they were put. All patches must be appended before patch_work_file rewinds the spill file,
 * from which text_splice then pulls one patch per callback.
 */
#include "sync/work_patch.h"

#include <cerrno>

#include "os/text_splice.h"

uint64_t written_length(const RecordBuffer& line) {
  uint64_t n = line.len;
  // A line feed counts twice: "a\n" has len 2 and gives 3.
  for (size_t i = 0; i < line.len; ++i) n += line.text[i] == '\n';
  return n;
}

Status put_patch(SpillFile& patches, const WorkPlace& place, const RecordBuffer& line) {
  const uint64_t head[3] = {place.offset, place.written, line.len};
  const Status s = patches.append({reinterpret_cast<const char*>(head), sizeof head});
  return s.ok() ? patches.append({line.text, line.len}) : s;
}

bool take_patch(SpillFile& patches, WorkPlace& place, RecordBuffer& line) {
  uint64_t head[3];
  if (!patches.read({reinterpret_cast<char*>(head), sizeof head})) return false;
  // Equality is refused too, as the closing NUL needs a byte after the text.
  if (head[2] >= sizeof line.text) return false;
  place = {head[0], head[1]};
  line.len = head[2];
  line.too_long = false;
  if (!patches.read({line.text, line.len})) return false;
  line.text[line.len] = '\0';
  return true;
}

bool next_patch(SpillFile& patches, RecordBuffer& line, LineSwap& swap) {
  WorkPlace place;
  if (!take_patch(patches, place, line)) return false;
  swap = {static_cast<int64_t>(place.offset), static_cast<int64_t>(place.written),
          std::string_view(line.text, line.len)};
  return true;
}

Status patch_work_file(TextWriter& w, SpillFile& patches, const char* spill_dir) {
  const Status rewound = patches.rewind();
  if (!rewound.ok()) {
    // An earlier failure of the writer is kept.
    if (w.failure.ok()) w.failure = rewound;
    return rewound;
  }
  // Declared outside the callback because swap's view points into it after the callback returns;
  // the next patch overwrites it.
  RecordBuffer line;
  text_splice(w, spill_dir, [&](LineSwap& swap) { return next_patch(patches, line, swap); });
  // A patch that could not be read leaves the work file short of it.
  if (w.failure.ok() && !patches.failure().ok()) w.failure = patches.failure();
  return w.failure;
}
