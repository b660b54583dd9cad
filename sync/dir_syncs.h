// The directory syncs of batched copies, put off to the end of the run: a
// rename is durable only once its directory is synced, and one sync per
// directory at the end takes one journal commit where a sync per batch took
// one each. Every copy noted here keeps its place in the work file and its
// line as read, set aside in a spill file, so that a directory whose sync
// fails gets the lines of its copies back as read and its copies reported
// as not settled; the control file is replaced only after settle.
#ifndef TWINFOLD_SYNC_DIR_SYNCS_H_
#define TWINFOLD_SYNC_DIR_SYNCS_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "os/file_system.h"
#include "os/spill_file.h"
#include "os/text_file.h"
#include "sync/control_record.h"
#include "sync/outcome.h"
#include "sync/reporter.h"
#include "sync/work_patch.h"

// The directory part of path ("." for none): what sync_directory_of syncs.
std::string_view directory_part(std::string_view path);

class DirectorySyncs {
 public:
  // Directories that wait at most; the next one new settles them first.
  static constexpr size_t kDirectories = 256;

  bool empty() const { return copies_ == 0; }
  // A copy to side `to` renamed onto target, its settled line about to be
  // written at place, line as read as_read. Its directory's sync waits for
  // settle; where the copy cannot be set aside, the directory is synced now,
  // and a failure is that sync's, the copy then to be taken as failed.
  Status note(FileSystem& fs, const char* target, const WorkPlace& place, char to,
              const RecordBuffer& as_read);
  // No room for another directory: settle before the next batch.
  bool full() const { return dirs_.size() == kDirectories; }
  // Syncs each directory noted once; every copy into one whose sync failed
  // gets its line as read in the work file and is reported as failed.
  void settle(TextWriter& work, Reporter& reporter);

 private:
  struct Waiting {
    std::string target;  // a copy's target: its directory is the one synced
    Status synced;
  };
  int find(const char* target) const;
  void put_back(TextWriter& work, Reporter& reporter);
  void end();

  FileSystem* fs_ = nullptr;
  std::vector<Waiting> dirs_;
  mutable int last_ = -1;  // the directory last found, as copies come in runs
  long copies_ = 0;
  SpillFile noted_;  // per copy: its directory's index, place, side, line as read
};

#endif  // TWINFOLD_SYNC_DIR_SYNCS_H_
