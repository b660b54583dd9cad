// Lines of a work file replaced after it was written: the lines from the
// first replaced one on are copied aside to an unlinked file, the work file
// cut there and written again, each replaced line in its place. The file
// stays the one the writer holds, locked; nothing is synced here.
#ifndef TWINFOLD_OS_TEXT_SPLICE_H_
#define TWINFOLD_OS_TEXT_SPLICE_H_

#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>

#include "os/fd.h"
#include "os/spill_file.h"
#include "os/text_file.h"

// One line to replace: len bytes at offset as written, by text, whose line
// feeds get their carriage returns as text_write gives them.
struct LineSwap {
  int64_t offset = 0;
  int64_t len = 0;
  std::string_view text;
};

// Replaces the lines next gives, in order of offset, in w's file; next
// returns false after the last. A failure is w.failure, and the file then
// holds no complete text: it must not replace anything. dir is where the
// unlinked copy is made (the work file's directory).
void text_splice(TextWriter& w, const char* dir, const std::function<bool(LineSwap&)>& next);

// Two sources of swaps, each in the order of its places, given as one in
// that order, so that both go into one splice: a second splice would find
// the places of its lines moved by the first. Each is asked for its next
// swap only when the one before it was given. At one place a line put into
// an empty place goes first, before the line that starts there.
class MergedSwaps {
 public:
  using Source = std::function<bool(LineSwap&)>;
  MergedSwaps(Source first, Source second) : first_(std::move(first)), second_(std::move(second)) {}
  bool next(LineSwap& swap);

 private:
  struct Side {
    LineSwap swap;
    bool ready = false;
    bool done = false;
  };
  static void fill(const Source& source, Side& side);

  Source first_, second_;
  Side a_, b_;
};

#endif  // TWINFOLD_OS_TEXT_SPLICE_H_
