// The control and work files as text streams under the PC text conventions,
// carried out here whatever the host makes of text files.
#ifndef TWINFOLD_OS_TEXT_FILE_H_
#define TWINFOLD_OS_TEXT_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "os/fd.h"
#include "os/status.h"

// Block size of the text streams' own buffers.
constexpr size_t kStreamBlock = 65536;

// What text_getc and text_peekc return once no more text can be read.
constexpr int kTextEnd = -1;

// A control file read under the conventions: carriage returns are dropped
// and a Ctrl-Z ends the text.
struct TextReader {
  Fd fd;
  Fd lock;  // a second descriptor of the same open file: holds the lock past close
  unsigned char buf[kStreamBlock];
  size_t pos = 0;
  size_t len = 0;
  bool ended = false;      // no more text: its end, a Ctrl-Z, or a failed read (sticky)
  bool at_ctrl_z = false;  // the text ended at a Ctrl-Z, which buf[pos] still holds
  Status failure;          // the failed read that ended it, if one did
};

// Opens path for reading.
Status text_open_read(TextReader& r, const char* path);
// Locks the open file exclusively with flock(2), without waiting, until
// text_release_lock: a file another process holds fails with EWOULDBLOCK.
// On a file system that has no locks nothing is locked, and it succeeds.
Status text_lock(TextReader& r);
void text_release_lock(TextReader& r);
// The next character (0..255) after the conventions, or kTextEnd; r.failure
// then tells a failed read from the end of the text.
int text_getc(TextReader& r);
// Up to max characters into out, as text_getc would give them, through the
// first line feed (which it includes); fewer at the end of the text. The count.
size_t text_read_line(TextReader& r, char* out, size_t max);
// The character text_getc would return next, without taking it.
int text_peekc(TextReader& r);

struct TextWriter;
// Once the text has ended at a Ctrl-Z: that Ctrl-Z and every byte after it,
// to w exactly as they are, so that nothing the file holds is lost. False
// when a read failed (r.failure says why); nothing to copy is true.
bool text_copy_after_end(TextReader& r, TextWriter& w);

// The work file, written under the same conventions: a carriage return goes
// before every line feed. The first failure is remembered, never dropped.
struct TextWriter {
  Fd fd;
  Fd lock;  // a second descriptor of the same open file: holds the lock past close
  unsigned char buf[kStreamBlock];
  size_t len = 0;
  Status failure;        // the first write, sync or close that failed
  bool discard = false;  // a writer that keeps nothing (a dry run's work file)
  int64_t drained = 0;   // the bytes handed to the file so far
};

// Makes the work file, mode 0600, and locks it so that a second run in the
// same directory cannot touch it. A file already there that an earlier run
// of this user left (a regular file with one link, owned by the effective
// user, locked by no run) is renamed to PATH.YYYYMMDD-HHMMSS first, its
// name to *put_aside. Anything else there is refused and left as it is: a
// file another run holds with EWOULDBLOCK, a symbolic link with ELOOP, a
// directory with EISDIR, another user's file with EPERM, another name of a
// file with EMLINK, anything but a regular file with EINVAL.
Status text_open_work(TextWriter& w, const char* path, std::string* put_aside = nullptr);
// A writer that takes every line and keeps none: no file is made.
void text_open_discard(TextWriter& w);
void text_write(TextWriter& w, std::string_view text);
// Where the next byte written lands in the file.
inline int64_t text_offset(const TextWriter& w) {
  return w.drained + static_cast<int64_t>(w.len);
}
// Hands what is buffered to the file (not synced); the first failure of any write.
Status text_flush(TextWriter& w);
// Bytes as they are, after what the buffer holds: no carriage return added.
void text_write_raw(TextWriter& w, std::string_view bytes);
// Flushes, syncs to disk and closes; the first failure of any write, the
// sync or the close. The lock stays held until text_release_lock.
Status text_close(TextWriter& w);
void text_release_lock(TextWriter& w);

#endif  // TWINFOLD_OS_TEXT_FILE_H_
