// One copy's lifecycle, in named stages:
//   plan     decide it can be made: the source opens as the version inspected,
//            the target (a link resolved) is still as seen and may be written,
//            its directory takes a new file (or the nearest that is there
//            takes the missing ones), its owner and group can be kept;
//   write    the missing directories made, then the source's bytes into a temporary file beside the
//   target, with
//            the target's owner, group, mode and attributes, or a new file's mode;
//   stamp    the source's modification time, read back;
//   durable  the data synced (alone, or with a batch: batch.h);
//   verify   the target still as inspection saw it, no stop signal received;
//   commit   the rename over the target (or onto its free name), its
//            directory synced;
//   record   the settled line and the outcome (pair_update.h).
// A dry run runs the plan and stops there, so it can never promise what a
// real run refuses. A failed stage leaves the target as it was and no
// temporary file behind, and gives its reason.
#ifndef TWINFOLD_SYNC_COPY_H_
#define TWINFOLD_SYNC_COPY_H_

#include <linux/limits.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "os/file_info.h"
#include "os/file_system.h"
#include "os/replace_file.h"
#include "os/source_snapshot.h"
#include "sync/copy_progress.h"
#include "sync/reason.h"
#include "sync/reporter.h"
#include "sync/run_files.h"
#include "sync/run_options.h"

constexpr size_t kCopyBlock = 16384;

// The two files of a copy as inspection saw them; from and to are the
// pair's letters of the source and the target.
struct CopySides {
  const char* source = nullptr;
  const char* target = nullptr;
  const FileInfo* source_seen = nullptr;
  const FileInfo* target_seen = nullptr;
  char from = 'B';
  char to = 'A';
};

// What the plan found: the source open as the version inspected, and the
// path the copy replaces (a link's file, so that the link stays a link),
// and how many of the directories that hold it are still to be made.
struct CopyPlan {
  FileHandle source;
  // The source read ahead (a path in it): the write takes its bytes, and the
  // plan opens the source only when they are not of the version inspected.
  SourceSnapshot snapshot;
  char target[PATH_MAX] = {};
  int missing_directories = 0;  // the levels above target that the write makes first
};

class Copier {
 public:
  // Made once a run, before its first pair: its time is the run's start.
  Copier(FileSystem& fs, const RunFiles& run_files, const RunOptions& options = {});

  bool plan(const CopySides& sides, CopyPlan& plan, Reason& why);
  // Write and stamp: the whole copy in r's temporary file, closed to nothing but its sync.
  bool write(const CopySides& sides, CopyPlan& plan, Replacement& r, Reason& why);
  // Durable, verify and commit, for a copy that goes alone.
  bool commit(const CopySides& sides, Replacement& r, Reason& why);
  // The directories the run made (a dry run: would make) for its copies.
  long directories_made() const { return directories_made_; }
  // Where the directories made and the leftovers removed are told; none: not told.
  void tell_to(Reporter* reporter) { reporter_ = reporter; }

 private:
  bool open_source(const CopySides& sides, CopyPlan& plan, Reason& why);
  bool snapshot_usable(const CopySides& sides, CopyPlan& plan) const;
  Status write_snapshot(const SourceSnapshot& snapshot, int target, int64_t* done);
  bool source_held(const CopySides& sides, CopyPlan& plan, int64_t copied);
  bool plan_target(const CopySides& sides, CopyPlan& plan, Reason& why);
  bool target_as_seen(const CopySides& sides, const char* target, const FileInfo& now,
                      const Status& queried, Reason& why);
  bool directory_takes_files(const CopySides& sides, CopyPlan& plan, Reason& why);
  bool missing_directories(const CopySides& sides, const char* dir, CopyPlan& plan, Reason& why);
  bool make_directories(const CopySides& sides, const CopyPlan& plan, Reason& why);
  void tell_directory(const char* path, bool made) const;
  void tell_missing(const CopyPlan& plan);
  bool owner_can_be_kept(const CopySides& sides, const char* target, Reason& why);
  bool link_trusted(const char* path);
  void remove_leftovers(const char* target);
  const std::vector<std::string>& temporary_names_in(const char* dir);
  bool is_leftover(const char* dir, const char* name, std::string_view pattern);
  // How far a copy has come: the source's offset reached (holes passed
  // count), the target's offset, the bytes moved, where writeback was last
  // started, and whether the kernel still copies.
  struct Cursor {
    int64_t at = 0;
    int64_t target_at = 0;
    int64_t moved = 0;
    int64_t written_back = 0;
    bool in_kernel = true;
  };
  Status copy_blocks(int source, int target, const FileInfo& seen, int64_t* done);
  Status next_data(int source, int64_t from, int64_t* data, int64_t* hole);
  Status pass_hole(int source, int target, int64_t to, Cursor& c);
  Status copy_run(int source, int target, int64_t max, Cursor& c);
  Status copy_some(int source, int target, int64_t max, Cursor& c, size_t* moved);
  bool stamp(Replacement& r, const FileInfo& source);

  FileSystem& fs_;
  const RunFiles& run_files_;
  CopyProgress progress_;
  std::unique_ptr<char[]> io_area_;    // one block of the source at a time
  std::unique_ptr<XattrArea> xattrs_;  // the attributes of a replaced file
  std::optional<Identity> identity_;   // who the run runs as, once asked
  std::optional<mode_t> umask_;        // the process's umask, once asked
  std::optional<dev_t> share_dev_;     // the device on_share_ was last asked for
  bool on_share_ = false;
  // Per directory a copy went to, the names there of a temporary copy's form.
  std::map<std::string, std::vector<std::string>> temporary_names_;
  const bool dry_run_;
  long directories_made_ = 0;
  Reporter* reporter_ = nullptr;
  std::unordered_set<std::string> would_make_;  // a dry run's directories, said once
  const timespec started_;  // the run's start: older temporary files are a killed run's
};

#endif  // TWINFOLD_SYNC_COPY_H_
