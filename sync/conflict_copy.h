// The loser of a settled conflict kept beside it before the winner is copied
// over it: NAME.conflict-YYYYMMDD-HHMMSS (the loser's modification time in
// local time), with -1, -2 ... where that name is taken, holding the loser's
// content, times and mode. Every call goes through the file-system seam.
#ifndef TWINFOLD_SYNC_CONFLICT_COPY_H_
#define TWINFOLD_SYNC_CONFLICT_COPY_H_

#include <ctime>
#include <memory>
#include <string_view>

#include "os/file_info.h"
#include "os/file_system.h"
#include "sync/reason.h"

constexpr std::string_view kConflictMark = ".conflict-";
constexpr int kConflictNames = 1000;  // the plain name, then -1 to -999

// The conflict copy's name for path with number n (0: none), into out
// (PATH_MAX bytes). False when its last component would pass NAME_MAX or
// the whole PATH_MAX.
bool conflict_copy_name(const char* path, time_t mtime, int n, char* out);

// Whether a file name (its last component) has the form of a conflict
// copy's: NAME.conflict-YYYYMMDD-HHMMSS, then -N or nothing; a walk that
// pairs new files leaves such names out.
bool is_conflict_copy_name(std::string_view name);

class ConflictKeeper {
 public:
  explicit ConflictKeeper(FileSystem& fs) : fs_(fs) {}

  // The first free name for a conflict copy of loser, file side of its
  // pair, into name (PATH_MAX bytes): what a dry run names. Nothing is
  // made; name is empty on failure.
  bool plan(const char* loser, const FileInfo& seen, char side, char* name, Reason& why);
  // Keeps loser under the first free name, into name: a hard link where the
  // file system has them, else a copy through a durable temporary file;
  // never over an existing name. seen takes the loser's status after the
  // link (which changes its status-change time), so the copy over it still
  // finds it as seen. A loser found changed fails as changed during the run
  // (a link made then stays: it holds what the loser held). name is empty
  // when no conflict copy was left.
  bool keep(const char* loser, FileInfo& seen, char side, char* name, Reason& why);

 private:
  enum class Made { kKept, kKeptChanged, kTaken, kNoLinks, kFailed };
  Made link_loser(const char* loser, FileInfo& seen, char side, const char* name, Reason& why);
  Made copy_loser(const char* loser, const FileInfo& seen, char side, const char* name,
                  Reason& why);
  bool copy_data(int from, int to, int64_t size, char side, Reason& why);

  FileSystem& fs_;
  std::unique_ptr<char[]> block_;  // a copy's block, made at the first copy
};

#endif  // TWINFOLD_SYNC_CONFLICT_COPY_H_
