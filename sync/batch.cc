#include "sync/batch.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {
// Descriptors left to the run's own (standard streams, terminal, control and
// work files, a pair and a copy going alone) and to whatever it inherited.
constexpr rlim_t kKeptDescriptors = 32;

// How many waiting copies the soft descriptor limit leaves room for.
int copy_room() {
  rlimit limit = {};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur == RLIM_INFINITY) return Batch::kCopies;
  if (limit.rlim_cur <= kKeptDescriptors) return 0;
  return static_cast<int>(std::min<rlim_t>(limit.rlim_cur - kKeptDescriptors, Batch::kCopies));
}

// The last name of path.
std::string_view last_part(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Names equal but for the case of ASCII letters: a file system that folds
// case (FAT) takes them for one file, and a false match only commits early.
bool same_name(std::string_view x, std::string_view y) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(),
                                            [&](char p, char q) { return lower(p) == lower(q); });
}
}  // namespace

void Batch::make() {
  // Not value-initialized: zeroing the places (two lines and two paths
  // each) would touch all their pages before any is used.
  if (!held_) held_.reset(new Held[kCopies]);
  if (!fields_) fields_ = std::make_unique<ControlRecord>();
}

bool Batch::takes(int64_t size) {
  if (room_ < 0) room_ = copy_room();
  return size <= kLargestCopy && copies_ < room_ && !full();
}

bool Batch::directory_of(const char* path, dev_t& dev, ino_t& ino) {
  if (fs_ == nullptr) return false;
  const std::string_view dir = directory_part(path);
  if (dir != dir_path_ || dir_path_.empty()) {
    dir_path_ = dir;
    dir_found_ = fs_->stat(dir_path_.c_str(), dir_info_).ok();
  }
  dev = dir_info_.dev;
  ino = dir_info_.ino;
  return dir_found_;
}

// Whether the missing file at path is a name a waiting copy is to take,
// reached by any path to its directory.
bool Batch::names_new_file(const char* path) {
  dev_t dev = 0;
  ino_t ino = 0;
  const bool found = directory_of(path, dev, ino);
  for (int i = 0; i < copies_; ++i) {
    const Held& h = held_[i];
    if (h.target_seen.present) continue;
    if (!h.dir_known) return true;
    if (found && h.dir_dev == dev && h.dir_ino == ino &&
        same_name(last_part(h.replacement.target), last_part(path))) {
      return true;
    }
  }
  return false;
}

bool Batch::names(const ControlRecord& rec, const PairState& st) {
  for (int i = 0; i < copies_; ++i) {
    const FileInfo& t = held_[i].target_seen;
    if (!t.present) continue;
    for (const FileInfo* side : {&st.a, &st.b}) {
      if (side->present && side->dev == t.dev && side->ino == t.ino) return true;
    }
  }
  if (new_files_ == 0) return false;
  return (!st.a.present && names_new_file(rec.file_name_a)) ||
         (!st.b.present && names_new_file(rec.file_name_b));
}

Replacement& Batch::next_replacement() {
  make();
  return held_[copies_].replacement;
}

bool Batch::hold_copy(char to, const FileInfo& target_seen, const RecordBuffer& as_read,
                      const RecordBuffer& settled, Reason& why) {
  Held& h = held_[copies_];
  const Status aside = replacement_set_aside(h.replacement);
  if (!aside.ok()) {
    why = reason_of_failed_step(to, aside);
    return false;
  }
  fs_ = h.replacement.fs;
  h.to = to;
  copy_record(h.original, as_read);
  copy_record(h.line, settled);
  h.target_seen = target_seen;
  if (!target_seen.present) {
    h.dir_known = directory_of(h.replacement.target, h.dir_dev, h.dir_ino);
    ++new_files_;
  }
  order_.push_back({copies_, 0, 0});
  ++copies_;
  return true;
}

void Batch::hold_line(const RecordBuffer& line) {
  order_.push_back({-1, lines_.size(), line.len});
  lines_.append(line.text, line.len);
}

// The durable stage of every waiting copy at once, each with its own status.
void Batch::make_durable(Status* step) {
  Replacement* waiting[kCopies];
  for (int i = 0; i < copies_; ++i) waiting[i] = &held_[i].replacement;
  const auto n = static_cast<size_t>(copies_);
  replacement_sync_each({waiting, n}, {step, n});
}

// Verify and commit, in the order of the lines, each with every check it has alone.
void Batch::rename_in_order(Status* step) {
  for (int i = 0; i < copies_; ++i) {
    Held& h = held_[i];
    if (step[i].ok()) step[i] = replacement_commit(h.replacement, &h.target_seen);
  }
}

// Each directory a copy was renamed into synced once, so that the renames
// are on disk before the control file records them; a failed sync fails
// every copy into that directory.
void Batch::sync_directories(Status* step) {
  for (int i = 0; i < copies_; ++i) {
    if (!step[i].ok()) continue;
    const char* target = held_[i].replacement.target;
    const std::string_view dir = directory_part(target);
    bool synced_before = false;
    for (int j = 0; j < i && !synced_before; ++j) {
      synced_before = step[j].ok() && directory_part(held_[j].replacement.target) == dir;
    }
    if (synced_before) continue;
    const Status synced = fs_->sync_directory_of(target);
    if (synced.ok()) continue;
    for (int j = i; j < copies_; ++j) {
      if (step[j].ok() && directory_part(held_[j].replacement.target) == dir)
        step[j] = status_failed("sync", synced.error);
    }
  }
}

void Batch::record(TextWriter& work, Reporter& reporter, LookAhead* look_ahead,
                   DirectorySyncs* later, Status* step) {
  for (const Entry& e : order_) {
    if (e.copy < 0) {
      text_write(work, std::string_view(lines_).substr(e.at, e.len));
      continue;
    }
    const int i = e.copy;
    Held& h = held_[i];
    // A later pair may name the file just written, under any name.
    if (look_ahead != nullptr) look_ahead->changed(h.replacement.target, h.target_seen);
    if (step[i].ok() && later != nullptr) {
      const WorkPlace place{static_cast<uint64_t>(text_offset(work)), written_length(h.line)};
      step[i] = later->note(*fs_, h.replacement.target, place, h.to, h.original);
    }
    if (step[i].ok()) {
      write_control_record(work, h.line);
      split_control_line(h.line, *fields_);
      reporter.pair_done(*fields_, h.line, copy_outcome(h.to == 'A', h.target_seen.present),
                         Reason(), h.target_seen.nlink);
      continue;
    }
    replacement_abandon(h.replacement);
    split_control_line(h.original, *fields_);
    reporter.pair_done(*fields_, h.original, Outcome::kFailed,
                       reason_of_failed_step(h.to, step[i]));
    write_control_record(work, h.original);
  }
}

void Batch::commit(TextWriter& work, Reporter& reporter, LookAhead* look_ahead,
                   DirectorySyncs* later) {
  Status step[kCopies];
  make_durable(step);
  rename_in_order(step);
  if (later == nullptr) sync_directories(step);
  record(work, reporter, look_ahead, later, step);
  end();
}

void Batch::end() {
  order_.clear();
  lines_.clear();
  copies_ = 0;
  new_files_ = 0;
  dir_path_.clear();
}

void Batch::drop() {
  for (int i = 0; i < copies_; ++i) replacement_abandon(held_[i].replacement);
  end();
}
