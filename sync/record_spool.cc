/*
 * Collects lines per section in memory and moves a section's bytes to an unlinked file once 16384
 * of them wait. A section that stayed below that is printed straight from memory, so a short
 * record makes no file. A failed write does not stop the caller: the loss is counted, and print
 * tells it between the last section and the summary.
 */
#include "sync/record_spool.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "os/spill_file.h"

namespace {
// A section's file: unlinked, in the spill directory; failed says why not.
Fd open_unlinked_temporary(Status* failed) {
  Fd fd = unlinked_file(spill_directory());
  if (!fd.is_open()) *failed = status_failed("create", errno);
  return fd;
}
}  // namespace

// Writes the section's waiting bytes to its file, made at the first; a
// failure loses them, counted, and the record goes on.
void RecordSpool::keep(Section section) {
  std::string& bytes = pending_[section];
  if (bytes.empty()) return;
  Status wrote;
  if (!files_[section].is_open()) files_[section] = open_unlinked_temporary(&wrote);
  if (files_[section].is_open()) wrote = write_all(files_[section].get(), bytes);
  if (!wrote.ok()) {
    // The first failure is kept because print names one cause for all the lost lines.
    if (failure_.ok()) failure_ = wrote;
    // Every line carries its line end, so three waiting lines add 3.
    for (const char c : bytes) lost_ += c == '\n';
  }
  bytes.clear();
}

void RecordSpool::add(Section section, std::string_view line) {
  ++lines_;
  pending_[section] += line;
  if (pending_[section].size() >= kBuffered) keep(section);
}

Status RecordSpool::copy_out(Section section, int fd) {
  if (!files_[section].is_open()) return write_all(fd, pending_[section]);
  // The bytes still in memory are the section's newest; they must reach the end of the file before
  // the seek moves its offset.
  keep(section);
  const int from = files_[section].get();
  if (::lseek(from, 0, SEEK_SET) < 0) return status_failed("seek", errno);
  char block[kBuffered];
  for (;;) {
    const ssize_t n = ::read(from, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return status_failed("read", errno);
    if (n == 0) return status_ok();
    const Status wrote = write_all(fd, {block, static_cast<size_t>(n)});
    if (!wrote.ok()) return wrote;
  }
}

Status RecordSpool::print(int fd) {
  Status printed;
  for (int s = 0; s < kSections && printed.ok(); ++s) {
    printed = copy_out(static_cast<Section>(s), fd);
    files_[s].close();
    pending_[s].clear();
  }
  if (lost_ > 0 && printed.ok()) {
    char line[200];
    std::snprintf(line, sizeof line, "twinfold: %lld line%s of this record could not be kept: %s\n",
                  lost_, lost_ == 1 ? "" : "s", std::strerror(failure_.error));
    printed = write_all(fd, line);
  }
  if (printed.ok()) printed = write_all(fd, summary_);
  lines_ = lost_ = 0;
  summary_.clear();
  return printed;
}
