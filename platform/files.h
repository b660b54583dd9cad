// File system operations: descriptors that close themselves, the text streams
// of the control and work files, and the queries the pair inspection needs.
#ifndef TWINFOLD_PLATFORM_FILES_H_
#define TWINFOLD_PLATFORM_FILES_H_

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string_view>

// Owns one file descriptor; closes it when it goes out of scope, so that no
// path out of a routine leaves a file open.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;

  int get() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  int release();
  // Closes the descriptor (closing none does nothing); false when close(2) failed.
  bool close();

 private:
  int fd_ = -1;
};

// Block size of the text streams' own buffers.
constexpr size_t kStreamBlock = 65536;

constexpr int kTextEnd = -1;    // end of the file, or its Ctrl-Z
constexpr int kTextError = -2;  // a read failed; nothing more is read

// A control file read under the PC text conventions: carriage returns are
// dropped and a Ctrl-Z ends the text, whatever the host makes of text files.
struct TextReader {
  Fd fd;
  unsigned char buf[kStreamBlock];
  size_t pos = 0;
  size_t len = 0;
  int state = 0;  // 0 while reading, else kTextEnd or kTextError (sticky)
  int error = 0;  // errno of the failed read
};

// Opens path for reading; false with errno's value in *err when it cannot.
bool text_open_read(TextReader& r, const char* path, int* err);
// The next character (0..255) after the conventions, kTextEnd or kTextError.
int text_getc(TextReader& r);
// The character text_getc would return next, without taking it.
int text_peekc(TextReader& r);

// The work file, written under the same conventions: a carriage return goes
// before every line feed. Every failure is remembered, never dropped.
struct TextWriter {
  Fd fd;
  Fd lock;  // a second descriptor of the same open file: holds the lock past close
  unsigned char buf[kStreamBlock];
  size_t len = 0;
  bool failed = false;
  int error = 0;
};

// Opens the work file: created when missing, emptied when present, and
// locked so that a second run in the same directory cannot empty it under
// the first. A file another run holds fails with EWOULDBLOCK in *err.
bool text_open_work(TextWriter& w, const char* path, int* err);
void text_write(TextWriter& w, std::string_view text);
// Flushes, syncs to disk and closes; false when any write, the sync or the
// close failed. The lock stays held until text_release_lock.
bool text_close(TextWriter& w);
void text_release_lock(TextWriter& w);

// Writes all of text to fd, retrying short writes; false on failure.
bool write_all(int fd, std::string_view text);
// The same for count buffers, gathered into as few writes as the kernel takes.
bool writev_all(int fd, iovec* parts, int count);

// What inspection takes from an open file: the fstat(2) the open made.
struct FileInfo {
  bool known = false;  // false when that fstat failed
  int open_error = 0;  // errno of a failed open; 0 when it opened or is no regular file
  timespec mtime = {};
  int64_t size = -1;
  mode_t mode = 0;
};

// Opens path for binary reading, but only a regular file: a directory, FIFO,
// socket or device is treated as absent, and the open never blocks. With
// info, the same fstat gives stamp, size and mode, and a file whose fstat
// failed stays open with info->known false, so that the caller can report it.
Fd open_regular_read(const char* path, FileInfo* info = nullptr);

#endif  // TWINFOLD_PLATFORM_FILES_H_
