#include "sync/decide.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace {
std::string_view text_of(const char* buf, size_t size) {
  return {buf, strnlen(buf, size)};
}

// Byte order with bytes as unsigned values; a text that begins the other is the lesser.
bool text_less(std::string_view x, std::string_view y) {
  const size_t n = std::min(x.size(), y.size());
  const int c = n == 0 ? 0 : std::memcmp(x.data(), y.data(), n);  // memcmp compares unsigned
  return c < 0 || (c == 0 && x.size() < y.size());
}

// date_of_rec, one space, time_of_rec, cut to what keyc holds.
void build_keyc(const ControlRecord& rec, char* keyc) {
  constexpr size_t kMax = kKeySize - 1;
  size_t n = 0;
  auto put = [&](std::string_view s) {
    const size_t k = std::min(s.size(), kMax - n);
    std::memcpy(keyc + n, s.data(), k);
    n += k;
  };
  put(text_of(rec.date_of_rec, sizeof rec.date_of_rec));
  put(" ");
  put(text_of(rec.time_of_rec, sizeof rec.time_of_rec));
  keyc[n] = '\0';
}

// -1, 0 or 1 as x is earlier than, the same as or later than y.
int compare_times(const timespec& x, const timespec& y) {
  if (x.tv_sec != y.tv_sec) return x.tv_sec < y.tv_sec ? -1 : 1;
  if (x.tv_nsec != y.tv_nsec) return x.tv_nsec < y.tv_nsec ? -1 : 1;
  return 0;
}

// The stamp texts are no proof when they are equal only because a time was
// clamped to the range they can tell, or when they order the files against
// their true times (the repeated hour of an autumn clock change).
bool stamps_mislead(const PairState& st, std::string_view keya, std::string_view keyb) {
  const int truly = compare_times(st.a.mtime, st.b.mtime);
  if (keya == keyb) return (st.clamped_a || st.clamped_b) && st.a.mtime.tv_sec != st.b.mtime.tv_sec;
  return truly == (text_less(keya, keyb) ? 1 : -1);
}

void set_reason(PairState& st, Reason why) {
  st.reason = why;
}

// Why neither side can be settled when neither is a regular file.
Reason neither_there(const PairState& st) {
  for (const FileInfo* side : {&st.a, &st.b}) {
    const char letter = side == &st.a ? 'A' : 'B';
    if (S_ISDIR(side->mode)) return reason_of(Why::kIsDirectory, letter);
    if (side->mode != 0) return reason_of(Why::kNotRegularFile, letter);
  }
  return reason_of(Why::kBothMissing);
}

// Why two present files with these stamp texts settle nothing.
Reason unsettled(std::string_view keya, std::string_view keyb, std::string_view keyc) {
  if (keya == keyb) return reason_of(Why::kSameTimeDifferentSizes);
  if (text_less(keya, keyc)) return reason_of(Why::kOlderThanRecorded, 'A');
  if (text_less(keyb, keyc)) return reason_of(Why::kOlderThanRecorded, 'B');
  return reason_of(Why::kBothChanged);
}

}  // namespace

int64_t recorded_size(const ControlRecord& rec) {
  std::string_view text = text_of(rec.size_of_rec, sizeof rec.size_of_rec);
  text = text.substr(0, text.find_first_of(" \t"));
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int64_t size = -1;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), size);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return -1;
  return size < 0 ? -1 : size;
}

namespace {

// A file whose size is not the recorded one has changed, whatever its time
// (a tool that keeps the time, like cp -p or touch -r, can still edit it): it
// is the source when the other file still has the recorded stamp and size,
// and with both changed the pair is reported.
void settle_by_size(const ControlRecord& rec, PairState& st, std::string_view keya,
                    std::string_view keyb, std::string_view keyc) {
  const int64_t size = recorded_size(rec);
  if (size < 0) return;
  const bool resized_a = st.fsa != size;
  const bool resized_b = st.fsb != size;
  if (!resized_a && !resized_b) return;
  const bool kept_a = !resized_a && keya == keyc;
  const bool kept_b = !resized_b && keyb == keyc;
  if (kept_b) {
    st.action_sw = 'B';
  } else if (kept_a) {
    st.action_sw = 'A';
  } else {
    st.action_sw = 'E';
    set_reason(st, reason_of(Why::kBothChanged));
    st.compare_first = st.fsa == st.fsb;
  }
}
}  // namespace

void settle_action(const ControlRecord& rec, PairState& st) {
  st.compare_first = false;
  const bool present_a = st.a.present;
  const bool present_b = st.b.present;
  if (st.action_sw == ' ' && !present_a && !present_b) {
    st.action_sw = 'E';
    set_reason(st, neither_there(st));
  }
  if (st.action_sw == ' ' && !present_a) st.action_sw = 'A';
  if (st.action_sw == ' ' && !present_b) st.action_sw = 'B';
  const std::string_view keya = text_of(st.keya, sizeof st.keya);
  const std::string_view keyb = text_of(st.keyb, sizeof st.keyb);
  if (st.action_sw == ' ' && stamps_mislead(st, keya, keyb)) {
    st.action_sw = 'E';
    set_reason(st, reason_of(keya == keyb ? Why::kTimesOutsideStamps : Why::kStampsMisorder));
  }
  if (st.action_sw == ' ') {
    build_keyc(rec, st.keyc);
    if (keya == keyb && st.fsa == st.fsb) st.action_sw = 'D';
  }
  if (st.action_sw == ' ') settle_by_size(rec, st, keya, keyb, text_of(st.keyc, sizeof st.keyc));
  if (st.action_sw == ' ') {
    const std::string_view keyc = text_of(st.keyc, sizeof st.keyc);
    const bool unrecorded = keyc.size() == 1;  // a line without date and time
    if (keya == keyc && text_less(keyc, keyb)) {
      st.action_sw = 'A';
    } else if (keyb == keyc && text_less(keyc, keya)) {
      st.action_sw = 'B';
    } else if (unrecorded && keya != keyb) {
      st.action_sw = text_less(keya, keyb) ? 'A' : 'B';
      st.compare_first = st.fsa == st.fsb;  // a copy made without keeping times
    }
  }
  if (st.action_sw == ' ') {
    st.action_sw = 'E';
    set_reason(st, unsettled(keya, keyb, text_of(st.keyc, sizeof st.keyc)));
    st.compare_first = st.reason.why == Why::kBothChanged && st.fsa == st.fsb;
  }
}
