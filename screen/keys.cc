#include "screen/keys.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <string_view>

#include "os/signals.h"
#include "screen/screen.h"
#include "screen/terminal.h"

namespace {

constexpr size_t kMaxParams =
    16;  // parameter bytes kept of one sequence; the rest are read and dropped

int key_for_end(int b) {
  return b == kInputStop ? kKeyStop : kKeyEnd;
}

// The first number of a sequence's parameters ("15;2" is 15), 0 when absent.
int first_param(std::string_view params) {
  int n = 0;
  for (const char c : params) {
    if (c < '0' || c > '9') break;
    if (n < 10000) n = n * 10 + (c - '0');  // past any key's number; no overflow
  }
  return n;
}

// The PC scan code of the key behind a CSI or SS3 sequence, 0 when unknown.
int scan_code(std::string_view params, int final) {
  const int n = first_param(params);
  if (final == '~') {
    switch (n) {
      case 1:
      case 7:
        return 71;  // Home
      case 2:
        return 82;  // Insert
      case 3:
        return 83;  // Delete
      case 4:
      case 8:
        return 79;  // End
      case 5:
        return 73;  // Page Up
      case 6:
        return 81;  // Page Down
      case 23:
        return 133;  // F11
      case 24:
        return 134;  // F12
    }
    if (n >= 11 && n <= 15) return 59 + n - 11;  // F1..F5
    if (n >= 17 && n <= 21) return 64 + n - 17;  // F6..F10
    return 0;
  }
  if (n > 1) return 0;  // "1;5A" is Ctrl-Up and still Up; "2A" is no key
  switch (final) {
    case 'A':
      return 72;
    case 'B':
      return 80;
    case 'C':
      return 77;
    case 'D':
      return 75;
    case 'H':
      return 71;
    case 'F':
      return 79;
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return 59 + final - 'P';  // F1..F4
  }
  return 0;
}

// The rest of a sequence after ESC and its introducer: 0, and its scan code queued.
int read_sequence(KeySource src, int intro, int* queued) {
  char params[kMaxParams];
  size_t len = 0;
  int final = 0;
  while (final == 0) {
    const int b = src.next(src.ctx, kSequenceByteWaitMs);
    if (b == kInputEnd || b == kInputStop) return key_for_end(b);
    if (b >= 0x30 && b <= 0x3F) {
      if (len < kMaxParams) params[len++] = static_cast<char>(b);
    } else if (b >= 0x40 && b <= 0x7E) {
      final = b;
    } else if (b < 0x20 || b > 0x2F) {
      *queued = 0;  // broken off: an unknown key
      return 0;
    }
  }
  int scan = 0;
  if (intro == '[' && final == '[' && len == 0) {
    // The Linux console's F1..F5: ESC [ [ A..E.
    const int b = src.next(src.ctx, kSequenceByteWaitMs);
    if (b >= 'A' && b <= 'E') scan = 59 + b - 'A';
  } else {
    scan = scan_code({params, len}, final);
  }
  *queued = scan;
  return 0;
}

// Standard input as a key source: waits with the stop signals, SIGWINCH and
// SIGCONT blocked, and lets them in only inside ppoll, so that one arriving
// just before the wait cannot leave it waiting for a key; a resize or a
// continue draws the screen again and the wait goes on.
int next_stdin_byte(void*, int wait_ms) {
  sigset_t waking;
  sigset_t old;
  sigemptyset(&waking);
  add_waking_signals(&waking);
  sigprocmask(SIG_BLOCK, &waking, &old);
  int result = kInputEnd;
  for (;;) {
    if (stop_signal() != 0) {
      result = kInputStop;
      break;
    }
    screen_keep_up();
    pollfd p{0, POLLIN, 0};
    const timespec wait{wait_ms / 1000, (wait_ms % 1000) * 1000000L};
    const int ready = ppoll(&p, 1, wait_ms < 0 ? nullptr : &wait, &old);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) result = kNoByte;
    if (ready <= 0) break;
    unsigned char b = 0;
    const ssize_t n = read(0, &b, 1);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n == 1) result = b;
    break;
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
  return result;
}

int g_queued = -1;

}  // namespace

int decode_key(KeySource src, bool terminal, int* queued) {
  *queued = -1;
  const int b = src.next(src.ctx, -1);
  if (b < 0) return key_for_end(b);
  if (!terminal) return b == '\n' ? '\r' : b;
  if (b != 27) return b;
  const int next = src.next(src.ctx, kEscapeWaitMs);
  if (next < 0) return 27;
  if (next == '[' || next == 'O') return read_sequence(src, next, queued);
  *queued = next;  // Escape, then another key typed at once
  return 27;
}

int get_key() {
  if (g_queued >= 0) {
    screen_flush();
    const int key = g_queued;
    g_queued = -1;
    return key;
  }
  screen_await_key();
  // Raw while waiting, and Ctrl-C is a key here rather than a signal. A
  // terminal that cannot place the cursor sends no key sequences, and its
  // Enter may come as a line feed (an editor's shell buffer sends lines).
  const bool terminal = terminal_stdin_keys_on() && !terminal_plain();
  const int key = decode_key(KeySource{next_stdin_byte, nullptr}, terminal, &g_queued);
  terminal_stdin_keys_off();
  return key;
}

bool keys_from_terminal() {
  return isatty(0) != 0;
}

void discard_typed_keys() {
  if (!keys_from_terminal()) return;
  g_queued = -1;
  terminal_stdin_discard();
}
