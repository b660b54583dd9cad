#include "sync/dir_syncs.h"

#include <cstdint>
#include <string_view>

#include "sync/reason.h"

namespace {
// One noted copy in the spill file, its line as read after it.
struct NotedHead {
  uint64_t dir = 0;
  uint64_t offset = 0, written = 0;
  uint64_t to = 'A';
  uint64_t len = 0;
};
}  // namespace

std::string_view directory_part(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

int DirectorySyncs::find(const char* target) const {
  const std::string_view dir = directory_part(target);
  if (last_ >= 0 && directory_part(dirs_[last_].target) == dir) return last_;
  for (size_t i = 0; i < dirs_.size(); ++i) {
    if (directory_part(dirs_[i].target) == dir) return last_ = static_cast<int>(i);
  }
  return -1;
}

Status DirectorySyncs::note(FileSystem& fs, const char* target, const WorkPlace& place, char to,
                            const RecordBuffer& as_read) {
  fs_ = &fs;
  int at = find(target);
  if (at < 0 && dirs_.size() < kDirectories) {
    dirs_.push_back({target, Status()});
    at = last_ = static_cast<int>(dirs_.size() - 1);
  }
  const NotedHead head{static_cast<uint64_t>(at), place.offset, place.written,
                       static_cast<uint64_t>(to), as_read.len};
  Status s = at < 0 ? status_failed("sync", ENOSPC) : Status();
  if (s.ok()) s = noted_.is_open() ? noted_.failure() : noted_.open(spill_directory());
  if (s.ok()) s = noted_.append({reinterpret_cast<const char*>(&head), sizeof head});
  if (s.ok()) s = noted_.append({as_read.text, as_read.len});
  if (s.ok()) {
    ++copies_;
    return s;
  }
  // Not set aside: its line could not be put back later, so sync now.
  return fs.sync_directory_of(target);
}

// The copies into directories whose sync failed: each line as read put back
// in its place, the copy reported as failed.
void DirectorySyncs::put_back(TextWriter& work, Reporter& reporter) {
  SpillFile patches;
  Status s = noted_.rewind();
  if (s.ok()) s = patches.open(spill_directory());
  auto fields = std::make_unique<ControlRecord>();
  auto line = std::make_unique<RecordBuffer>();
  NotedHead head;
  while (s.ok() && noted_.read({reinterpret_cast<char*>(&head), sizeof head})) {
    if (head.len >= sizeof line->text || !noted_.read({line->text, head.len})) break;
    line->len = head.len;
    line->text[line->len] = '\0';
    const Status& synced = dirs_[head.dir].synced;
    if (synced.ok()) continue;
    s = put_patch(patches, {head.offset, head.written}, *line);
    split_control_line(*line, *fields);
    reporter.copy_taken_back();
    reporter.pair_done(*fields, *line, Outcome::kFailed,
                       reason_of_failed_step(static_cast<char>(head.to), synced));
  }
  if (s.ok()) s = noted_.failure();
  if (s.ok()) s = patch_work_file(work, patches, spill_directory());
  // A line that could not be put back must not reach the control file.
  if (!s.ok() && work.failure.ok()) work.failure = s;
}

void DirectorySyncs::settle(TextWriter& work, Reporter& reporter) {
  if (dirs_.empty()) return;
  bool failed = false;
  for (Waiting& d : dirs_) {
    d.synced = fs_->sync_directory_of(d.target.c_str());
    failed = failed || !d.synced.ok();
  }
  if (failed) put_back(work, reporter);
  end();
}

void DirectorySyncs::end() {
  dirs_.clear();
  last_ = -1;
  copies_ = 0;
  noted_ = SpillFile();
}
