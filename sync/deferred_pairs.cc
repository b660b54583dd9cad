#include "sync/deferred_pairs.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "os/files.h"
#include "os/signals.h"
#include "screen/screen.h"
#include "sync/notice.h"

namespace {
// A kept pair's state as the end needs it, field by field (no padding byte
// of the struct reaches the file): the action, both files as inspected, the
// sizes, the stamp texts and their marks.
constexpr size_t kInfoWords = 12;
void info_to_words(const FileInfo& f, int64_t* w) {
  const int64_t words[kInfoWords] = {f.present,
                                     static_cast<int64_t>(f.dev),
                                     static_cast<int64_t>(f.ino),
                                     static_cast<int64_t>(f.nlink),
                                     f.size,
                                     f.mode,
                                     f.uid,
                                     f.gid,
                                     f.mtime.tv_sec,
                                     f.mtime.tv_nsec,
                                     f.ctime.tv_sec,
                                     f.ctime.tv_nsec};
  std::memcpy(w, words, sizeof words);
}
void info_from_words(const int64_t* w, FileInfo& f) {
  f.present = w[0] != 0;
  f.dev = static_cast<dev_t>(w[1]);
  f.ino = static_cast<ino_t>(w[2]);
  f.nlink = static_cast<nlink_t>(w[3]);
  f.size = w[4];
  f.mode = static_cast<mode_t>(w[5]);
  f.uid = static_cast<uid_t>(w[6]);
  f.gid = static_cast<gid_t>(w[7]);
  f.mtime = {w[8], w[9]};
  f.ctime = {w[10], w[11]};
}

struct KeptState {
  int64_t words[2 * kInfoWords + 4];  // a, b, fsa, fsb, the action, the marks
  char keya[kKeySize];
  char keyb[kKeySize];
};
static_assert(sizeof(KeptState) == sizeof(int64_t) * (2 * kInfoWords + 4) + 2 * kKeySize);

KeptState kept_state(const PairState& st) {
  KeptState k{};
  info_to_words(st.a, k.words);
  info_to_words(st.b, k.words + kInfoWords);
  k.words[2 * kInfoWords] = st.fsa;
  k.words[2 * kInfoWords + 1] = st.fsb;
  k.words[2 * kInfoWords + 2] = st.action_sw;
  k.words[2 * kInfoWords + 3] = st.clamped_a | st.clamped_b << 1 | st.compare_first << 2;
  std::memcpy(k.keya, st.keya, kKeySize);
  std::memcpy(k.keyb, st.keyb, kKeySize);
  return k;
}

void pair_state(const KeptState& k, PairState& st) {
  st = PairState();
  info_from_words(k.words, st.a);
  info_from_words(k.words + kInfoWords, st.b);
  st.fsa = k.words[2 * kInfoWords];
  st.fsb = k.words[2 * kInfoWords + 1];
  st.action_sw = static_cast<char>(k.words[2 * kInfoWords + 2]);
  const int64_t marks = k.words[2 * kInfoWords + 3];
  st.clamped_a = (marks & 1) != 0;
  st.clamped_b = (marks & 2) != 0;
  st.compare_first = (marks & 4) != 0;
  std::memcpy(st.keya, k.keya, kKeySize);
  std::memcpy(st.keyb, k.keyb, kKeySize);
}

template <typename T>
std::string_view bytes_of(const T& value) {
  return {reinterpret_cast<const char*>(&value), sizeof value};
}
}  // namespace

Deferral DeferredPairs::note(const ControlRecord& rec, const PairState& st) {
  const Deferral kind = deferral_of(rec, st, options_);
  sides_.add(rec, st, kind);
  return kind;
}

bool DeferredPairs::keep(Deferral kind, const ControlRecord& rec, const PairState& st,
                         const RecordBuffer& as_read) {
  if (line_ == nullptr) {
    line_ = std::make_unique<RecordBuffer>();
    rec_ = std::make_unique<ControlRecord>();
  }
  RecordBuffer& settled = *line_;
  settled.len = 0;
  settled.text[0] = '\0';
  if (kind == Deferral::kMake) {
    const bool to_a = st.action_sw == 'A';
    if (!format_control_line(settled, rec.file_name_a, rec.file_name_b, to_a ? st.keyb : st.keya,
                             to_a ? st.fsb : st.fsa)) {
      return false;
    }
  }
  const Head head{static_cast<uint64_t>(kind),
                  {static_cast<uint64_t>(text_offset(work_)), written_length(settled)},
                  as_read.len};
  Status kept = kept_pairs_.is_open() ? kept_pairs_.failure() : kept_pairs_.open(spill_directory());
  if (kept.ok()) kept = kept_pairs_.append(bytes_of(head));
  if (kept.ok()) kept = kept_pairs_.append({as_read.text, as_read.len});
  if (kept.ok()) kept = kept_pairs_.append(bytes_of(kept_state(st)));
  if (!kept.ok()) {
    // Its action cannot wait, so it does not happen: the line stays as read.
    if (stop_reason_.empty()) {
      stop_reason_ = std::string("cannot keep pairs for the end of the run: ") +
                     std::strerror(kept.error > 0 ? kept.error : EIO);
    }
    write_control_record(work_, as_read);
    reporter_.held_back(1);
    return true;
  }
  write_control_record(work_, settled);
  ++kept_;
  if (kind == Deferral::kDelete) ++deletions_;
  return true;
}

bool DeferredPairs::take(Head& head, RecordBuffer& line, PairState& st) {
  if (!kept_pairs_.read({reinterpret_cast<char*>(&head), sizeof head})) return false;
  if (head.line_len >= sizeof line.text) return false;
  line.len = head.line_len;
  line.too_long = false;
  if (!kept_pairs_.read({line.text, line.len})) return false;
  line.text[line.len] = '\0';
  KeptState k;
  if (!kept_pairs_.read({reinterpret_cast<char*>(&k), sizeof k})) return false;
  pair_state(k, st);
  return true;
}

// The patches can be read from the first: next_patch gives them, for the
// one splice of the work file that also takes the conflicts' lines.
void DeferredPairs::patch() {
  if (options_.dry_run || !patches_.is_open()) return;
  const Status rewound = patches_.rewind();
  patches_ready_ = rewound.ok();
  if (!rewound.ok() && work_.failure.ok()) work_.failure = rewound;
}

bool DeferredPairs::next_patch(LineSwap& swap) {
  if (!patches_ready_) return false;
  if (!patch_line_) patch_line_ = std::make_unique<RecordBuffer>();
  if (::next_patch(patches_, *patch_line_, swap)) return true;
  patches_ready_ = false;
  if (!patches_.failure().ok() && work_.failure.ok()) work_.failure = patches_.failure();
  return false;
}

void DeferredPairs::apply_patches() {
  text_splice(work_, spill_directory(), [this](LineSwap& swap) { return next_patch(swap); });
}

// Every kept pair gets its line as read back: none of their actions happens.
void DeferredPairs::put_all_back() {
  if (options_.dry_run || !kept_pairs_.is_open()) return;
  Status s = kept_pairs_.rewind();
  if (s.ok()) s = patches_.open(spill_directory());
  Head head;
  PairState st;
  while (s.ok() && take(head, *line_, st)) s = put_patch(patches_, head.place, *line_);
  if (s.ok()) s = kept_pairs_.failure();
  if (!s.ok()) {
    if (work_.failure.ok()) work_.failure = s;  // the work file is not what it should be
    return;
  }
  patch();
}

// A deletion: the file that is left, still as inspected while the other is
// still gone, goes to the trash (a dry run stops before). Never unlinked.
Outcome DeferredPairs::delete_one(const ControlRecord& rec, PairState& st) {
  const bool on_a = !st.a.present;
  const char left = on_a ? 'B' : 'A';
  const char* path = on_a ? rec.file_name_b : rec.file_name_a;
  FileInfo now;
  FileInfo gone;
  st.action_sw = 'E';
  if (!fs_.stat(path, now).ok() || !same_version(on_a ? st.b : st.a, now, true)) {
    st.reason = reason_of(Why::kChangedDuringRun, left);
    return Outcome::kFailed;
  }
  const Status asked = fs_.stat(on_a ? rec.file_name_a : rec.file_name_b, gone);
  if (asked.error != ENOENT && asked.error != ENOTDIR) {
    st.reason = reason_of(Why::kAppearedDuringRun, on_a ? 'A' : 'B');
    return Outcome::kFailed;
  }
  if (!options_.dry_run) {
    const Status moved = trash_.move_to_trash(path);
    if (!moved.ok()) {
      st.reason = reason_of(Why::kCannotTrash, left, moved.error);
      return Outcome::kFailed;
    }
  }
  st.action_sw = 'D';
  return on_a ? Outcome::kDeletedOnA : Outcome::kDeletedOnB;
}

Outcome DeferredPairs::carry_out_one(Deferral kind, const ControlRecord& rec, PairState& st) {
  if (kind == Deferral::kGoneBoth) return Outcome::kGoneFromBoth;
  if (kind == Deferral::kDelete) return delete_one(rec, st);
  // Alone, never held in the batch: its line is in the work file already,
  // in its place, and a held line would be written again at the end.
  const Outcome outcome = updater_.update(rec, st, *line_, nullptr);
  reporter_.directories_made(updater_.directories_made());
  return outcome;
}

// The kept pairs' actions, in the order of their lines.
void DeferredPairs::carry_out() {
  Status s = kept_pairs_.rewind();
  Head head;
  PairState st;
  while (s.ok() && stop_signal() == 0 && take(head, *line_, st)) {
    ControlRecord& rec = *rec_;
    split_control_line(*line_, rec);
    progress_.show(rec);
    progress_.draw_pending();
    const Outcome outcome = carry_out_one(static_cast<Deferral>(head.kind), rec, st);
    reporter_.pair_done(rec, *line_, outcome, st.reason);
    if (outcome != Outcome::kFailed || options_.dry_run) continue;
    if (!patches_.is_open()) s = patches_.open(spill_directory());
    if (s.ok()) s = put_patch(patches_, head.place, *line_);
  }
  if (s.ok()) s = kept_pairs_.failure();
  if (!s.ok() && work_.failure.ok()) work_.failure = s;
  if (stop_signal() == 0) patch();
}

// The notice of a side missing for most recorded pairs, on standard error
// and over the error rows; nothing kept is carried out.
void DeferredPairs::stop_for(const VanishedSide& side) {
  const bool both = side.side == kBothSides;
  char head[160];
  if (both) {
    std::snprintf(head, sizeof head, "%sboth sides missing for %ld of %ld recorded pairs",
                  options_.dry_run ? "would stop: " : "", side.missing, side.recorded);
  } else {
    std::snprintf(head, sizeof head, "%sside %c missing for %ld of %ld recorded pairs",
                  options_.dry_run ? "would stop: " : "", side.side, side.missing, side.recorded);
  }
  stop_reason_ = head;
  locate(15, 1);
  screen_clear_to(19);
  const char* dropped = options_.dry_run ? "no line would be dropped" : "no line was dropped";
  const char* made = options_.dry_run ? "no missing file would be made"
                                      : "no missing file was made; the copies made stay";
  tell_path_notice(stop_reason_ + " (first: ", side.first,
                   both ? "): are the drives mounted, and the paths taken from this directory? "
                          "(--force to go on)"
                        : "): is its drive mounted? (--force to go on)",
                   both ? dropped : made, 15, 10, 3);
  reporter_.held_back(kept_);
  put_all_back();
}

// More deletions than --max-delete allows: none happens, nor anything kept.
void DeferredPairs::stop_for_deletions() {
  const long recorded = sides_.recorded();
  const long needed = (deletions_ * 100 + recorded - 1) / recorded;  // the least that allows them
  char line[160];
  std::snprintf(line, sizeof line,
                "%s%ld deletion%s of %ld recorded pairs exceed%s --max-delete=%d",
                options_.dry_run ? "would stop: " : "", deletions_, deletions_ == 1 ? "" : "s",
                recorded, deletions_ == 1 ? "s" : "", options_.max_delete);
  stop_reason_ = line;
  std::snprintf(line, sizeof line, "%s (--max-delete=%ld allows them)",
                options_.dry_run ? "nothing would be deleted" : "nothing was deleted", needed);
  locate(15, 1);
  screen_clear_to(19);
  tell_notice(stop_reason_, line, 15, 10);
  reporter_.held_back(kept_);
  put_all_back();
}

void DeferredPairs::settle() {
  if (kept_ == 0 && stop_reason_.empty()) return;
  if (!stop_reason_.empty()) {
    put_all_back();
    return;
  }
  const VanishedSide side = sides_.vanished();
  if (side.side != 0 && !options_.force) {
    stop_for(side);
    return;
  }
  // --force never lifts this bound.
  if (deletions_ * 100 > static_cast<long>(options_.max_delete) * sides_.recorded()) {
    stop_for_deletions();
    return;
  }
  carry_out();
}
