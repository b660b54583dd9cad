/*
 * Shows how many pairs a run has visited, beside a total counted from the control file where one
 * can be had. start must come first, as it sets the descriptor to count from and the moment the
 * waiting time runs from. Each update passes through the terminal and clock checks before the file
 * is counted, so a short run never pays for reading it. The total is taken once and kept, while
 * draw and wipe share drawn_ to know whether the row holds text.
 */
#include "sync/overall_progress.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "screen/screen.h"
#include "screen/terminal.h"

namespace {
constexpr int kRow = 10;
constexpr int kColumn = 10;
constexpr size_t kBlock = 65536;

// Where a line stands while it is scanned.
enum class LineState : unsigned char { kStart, kDecided };

// Counts the pair lines of block, carrying the line's state across blocks;
// false at a Ctrl-Z, the end of the text. memchr skips the rest of each
// line once its first byte has decided it.
bool count_block(std::string_view block, LineState* state, long long* pairs) {
  // A line begun before the Ctrl-Z was counted at its first deciding byte, so cutting the block
  // here loses no pair.
  const void* stop = std::memchr(block.data(), '\x1a', block.size());
  const bool ends = stop != nullptr;
  if (ends)
    block = block.substr(0, static_cast<size_t>(static_cast<const char*>(stop) - block.data()));
  size_t at = 0;
  while (at < block.size()) {
    if (*state == LineState::kDecided) {
      const void* nl = std::memchr(block.data() + at, '\n', block.size() - at);
      // The line runs on into the next block: the state stays kDecided, so its remainder is not
      // counted as another pair.
      if (nl == nullptr) break;
      at = static_cast<size_t>(static_cast<const char*>(nl) - block.data()) + 1;
      *state = LineState::kStart;
      continue;
    }
    const char c = block[at];
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
      if (c != '#') ++*pairs;
      *state = LineState::kDecided;
    }
    ++at;  // a line end leaves the state at a line's start
  }
  return !ends;
}
}  // namespace

long long count_pair_lines(int fd, long long limit) {
  struct stat st = {};
  // A file of exactly limit bytes is still counted.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > limit) return -1;
  const auto block = std::make_unique<char[]>(kBlock);
  LineState state = LineState::kStart;
  long long pairs = 0;
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, block.get(), kBlock, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) return pairs;
    std::string_view text(block.get(), static_cast<size_t>(n));
    if (at == 0 && text.starts_with("\xef\xbb\xbf")) text.remove_prefix(3);
    if (!count_block(text, &state, &pairs)) return pairs;
    at += n;
  }
}

void grouped_number(long long n, char* out, size_t size) {
  char digits[32];
  const int len = std::snprintf(digits, sizeof digits, "%lld", n < 0 ? 0 : n);
  size_t o = 0;
  // Room is kept for a blank, a digit and the NUL, so a number too long for out loses its last
  // digits. For 1234 the blank goes in at i = 1, where three digits remain.
  for (int i = 0; i < len && o + 2 < size; ++i) {
    if (i > 0 && (len - i) % 3 == 0) out[o++] = ' ';
    out[o++] = digits[i];
  }
  out[o] = '\0';
}

void OverallProgress::start(int control_fd) {
  control_fd_ = control_fd;
  began_ = std::chrono::steady_clock::now();
}

void OverallProgress::update(long long visited) {
  if (!terminal_present()) return;  // nothing would show it: no count, no cost
  const auto now = std::chrono::steady_clock::now();
  // last_ means nothing until something is drawn, hence the test of drawn_ before it.
  if (now - began_ < kFirstAfter || (drawn_ && now - last_ < kEvery)) return;
  if (!counted_) {
    total_ = count_pair_lines(control_fd_, kCountLimit);
    // Set after a failed count too: the -1 stands and the file is not read again.
    counted_ = true;
  }
  last_ = now;
  draw(visited);
}

void OverallProgress::draw(long long visited) {
  char done[32], total[32], line[96];
  grouped_number(visited, done, sizeof done);
  // False for a total of -1, and also once visited passes the total, as when the file has grown
  // since it was counted.
  if (total_ >= visited) {
    grouped_number(total_, total, sizeof total);
    std::snprintf(line, sizeof line, "%s of %s pairs", done, total);
  } else {
    std::snprintf(line, sizeof line, "%s pairs so far", done);
  }
  locate(kRow, kColumn);
  screen_print(line);
  screen_clear_to(kRow);
  drawn_ = true;
}

void OverallProgress::wipe() {
  if (!drawn_) return;
  locate(kRow, 1);
  screen_clear_to(kRow);
  drawn_ = false;
}
