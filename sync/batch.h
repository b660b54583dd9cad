// Small copies, over existing files or to new ones, held between their write
// and their commit so that their durable stage runs together: the syncs, the
// expensive part of a small copy, are issued at once and share the disk's
// waits; then the copies are renamed in order and each directory they went
// to is synced once.
// Every line from the first such copy on is held, so that the work file
// gets the lines in order and a copy whose commit fails gets its line as read.
#ifndef TWINFOLD_SYNC_BATCH_H_
#define TWINFOLD_SYNC_BATCH_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "os/file_info.h"
#include "os/replace_file.h"
#include "os/text_file.h"
#include "sync/control_record.h"
#include "sync/dir_syncs.h"
#include "sync/look_ahead.h"
#include "sync/pair_state.h"
#include "sync/reporter.h"

class Batch {
 public:
  // The copies that may wait at once; the plain lines among them are held
  // apart, compactly, up to kMostLines of them or kMostLineBytes.
  static constexpr int kCopies = 64;
  static constexpr size_t kMostLines = 2048;
  static constexpr size_t kMostLineBytes = 256 << 10;
  static constexpr int64_t kLargestCopy =
      1 << 20;  // a larger copy's sync is its data's, and goes alone

  bool open() const { return !order_.empty(); }
  bool full() const {
    return copies_ == kCopies || order_.size() >= kMostLines || lines_.size() >= kMostLineBytes;
  }
  // Whether a copy of this size may wait here: each
  // waiting copy holds a descriptor, so no more wait than the process's
  // descriptor limit leaves room for beside the run's own.
  bool takes(int64_t size);
  // Whether a side of rec (as st saw it) is a file a waiting copy is to
  // replace, or, not there, a name a waiting copy is to take: the batch must
  // be committed, and the pair inspected again, before it is decided.
  bool names(const ControlRecord& rec, const PairState& st);

  // The place the next copy is written into; it waits once hold_copy is called.
  Replacement& next_replacement();
  // The copy just written into next_replacement() waits, with its line as
  // read and its settled line; the copy is set aside (its descriptor kept open
  // to sync it: at most kCopies are open).
  // False, the temporary file gone, when it could not be set aside.
  bool hold_copy(char to, const FileInfo& target_seen, const RecordBuffer& as_read,
                 const RecordBuffer& settled, Reason& why);
  // A line that follows a waiting copy: written when the batch is.
  void hold_line(const RecordBuffer& line);
  // Makes the waiting copies durable together, then verifies and commits
  // them in order, then syncs each directory they went to once (or, given
  // later, notes each copy there for its directory's sync at settle),
  // writing every held line; a copy whose commit failed is reported and
  // gets its line as read.
  void commit(TextWriter& work, Reporter& reporter, LookAhead* look_ahead,
              DirectorySyncs* later = nullptr);
  // A stop: every waiting copy is abandoned, its target left as it was.
  void drop();

 private:
  // A copy waiting for its commit.
  struct Held {
    char to = 'A';
    RecordBuffer line;      // what the work file gets: a copy's settled line
    RecordBuffer original;  // a copy's line as read, should its commit fail
    FileInfo target_seen;
    Replacement replacement;
    // A new file's directory, to know the name under another path; dir_known
    // false: not found, so any missing file might be this one.
    dev_t dir_dev = 0;
    ino_t dir_ino = 0;
    bool dir_known = false;
  };
  void make();
  // The device and inode of the directory that holds path, the last one
  // asked kept for the batch's life; false when it cannot be found.
  bool directory_of(const char* path, dev_t& dev, ino_t& ino);
  bool names_new_file(const char* path);
  void make_durable(Status* step);
  void rename_in_order(Status* step);
  void sync_directories(Status* step);
  void record(TextWriter& work, Reporter& reporter, LookAhead* look_ahead, DirectorySyncs* later,
              Status* step);
  void end();

  // A line held, in the order of the lines: the copy at held_[copy], or,
  // copy -1, the plain line of len bytes at at in lines_.
  struct Entry {
    int copy;
    size_t at;
    size_t len;
  };

  std::unique_ptr<Held[]> held_;  // made at the first waiting copy
  std::vector<Entry> order_;      // every line held, in order
  std::string lines_;             // the plain lines' bytes
  int copies_ = 0;                // the waiting copies, each with its descriptor open
  int room_ = -1;      // the copies that may wait within the descriptor limit; -1 not yet asked
  int new_files_ = 0;  // of copies_, those to a name where no file was
  FileSystem* fs_ = nullptr;  // the waiting copies'
  std::string dir_path_;      // the directory directory_of last asked, and what it found
  FileInfo dir_info_;
  bool dir_found_ = false;
  std::unique_ptr<ControlRecord> fields_;  // a failed copy's line split again, for its report
};

#endif  // TWINFOLD_SYNC_BATCH_H_
