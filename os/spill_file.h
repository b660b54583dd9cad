// A temporary file that no name reaches, for records set aside during a run
// and read back in order at its end: the run's memory stays the same however
// many there are.
#ifndef TWINFOLD_OS_SPILL_FILE_H_
#define TWINFOLD_OS_SPILL_FILE_H_

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

#include "os/fd.h"
#include "os/status.h"

// A file in dir for reading and writing that no name reaches (O_TMPFILE,
// else a unique name removed at once): gone when its descriptor closes.
Fd unlinked_file(const char* dir);
// Where the run's spill files are made: $TMPDIR, else /tmp.
const char* spill_directory();

class SpillFile {
 public:
  static constexpr size_t kBlock = 65536;

  // Makes the file in dir (mode 0600) and removes its name at once; opened
  // again, it starts empty.
  Status open(const char* dir);
  bool is_open() const { return fd_.is_open(); }
  // Appends bytes after what was appended before.
  Status append(std::string_view bytes);
  // Every record appended so far can then be read from the start.
  Status rewind();
  // Reads exactly out.size() bytes, or false: at the end, or after a failure
  // (failure() tells).
  bool read(std::span<char> out);
  // Reads up to out.size() bytes; the count, 0 at the end or after a failure.
  size_t read_some(std::span<char> out);
  const Status& failure() const { return failure_; }

 private:
  Status drain();

  Fd fd_;
  std::unique_ptr<char[]> buf_;
  size_t len_ = 0;  // bytes in buf_: appended and not yet written, or read ahead
  size_t pos_ = 0;  // while reading: the next byte of buf_ to give
  bool reading_ = false;
  Status failure_;
};

#endif  // TWINFOLD_OS_SPILL_FILE_H_
