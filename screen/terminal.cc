#include "screen/terminal.h"

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "os/fd.h"
#include "screen/screen_grid.h"
#include "screen/terminfo.h"

namespace {

Fd g_tty;
bool g_plain = false;
bool g_stream_is_tty[3] = {};  // by fd; only 1 and 2 are asked

// What the signal handlers read: each mode is written before the flag that
// says it is in force is set, and the flag is cleared before the mode is left.
volatile sig_atomic_t g_tty_fd = -1;  // g_tty's descriptor
termios g_saved;                      // the terminal's own mode
termios g_raw_mode;
volatile sig_atomic_t g_drawn = 0;  // g_tty is drawn on, in g_raw_mode when in the foreground
volatile sig_atomic_t g_raw = 0;    // g_raw_mode is in force on g_tty (again after a stop)
termios g_stdin_saved;              // standard input's mode before a key was awaited
termios g_keys_mode;
volatile sig_atomic_t g_stdin_keys = 0;  // g_keys_mode is in force on standard input
volatile sig_atomic_t g_writing = 0;     // a frame is on its way: the handlers add nothing
char g_park[32];                         // cursor to the last row, the row wiped
volatile sig_atomic_t g_park_len = 0;

// SIGTSTP and SIGCONT wait while a mode and its flag change together, so a
// stop or a continue never finds one without the other. SIGTTIN and SIGTTOU
// stay open: they are how a change made from the background is stopped.
class JobSignalsHeld {
 public:
  JobSignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, SIGTSTP);
    sigaddset(&held, SIGCONT);
    sigprocmask(SIG_BLOCK, &held, &old_);
  }
  ~JobSignalsHeld() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
  JobSignalsHeld(const JobSignalsHeld&) = delete;
  JobSignalsHeld& operator=(const JobSignalsHeld&) = delete;

 private:
  sigset_t old_;
};

bool set_mode(int fd, const termios& mode, int when) {
  int rc;
  while ((rc = tcsetattr(fd, when, &mode)) != 0 && errno == EINTR) {
  }
  return rc == 0;
}

// Whether fd is the controlling terminal, which /dev/tty stands for. Its
// device number cannot tell: fstat of /dev/tty names /dev/tty itself.
bool is_controlling_terminal(int fd) {
  return isatty(fd) && tcgetsid(fd) != -1;
}

// Whether the program's process group owns fd's terminal; a terminal that
// cannot say (not the controlling one) counts as owned. Safe in a handler.
bool in_foreground(int fd) {
  const pid_t owner = tcgetpgrp(fd);
  return owner == -1 || owner == getpgrp();
}

void forget_terminal() {
  g_raw = 0;
  g_drawn = 0;
  g_tty_fd = -1;
  g_park_len = 0;
  g_stream_is_tty[1] = g_stream_is_tty[2] = false;
  g_plain = false;
  g_tty.close();
}

// The codeset part of a locale name ("de_DE.UTF-8@euro" gives "UTF-8"), as
// lower-case letters and digits only.
bool codeset_is_utf8(const char* name) {
  const char* dot = std::strchr(name, '.');
  if (dot == nullptr) return false;
  char folded[16];
  size_t n = 0;
  for (const char* c = dot + 1; *c != '\0' && *c != '@'; ++c) {
    if (std::isalnum(static_cast<unsigned char>(*c)) == 0) continue;
    if (n + 1 == sizeof folded) return false;
    folded[n++] = static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
  }
  folded[n] = '\0';
  return std::strcmp(folded, "utf8") == 0;
}

}  // namespace

void terminal_open() {
  if (g_tty.is_open()) return;
  Fd tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!tty.is_open() || !isatty(tty.get()) || tcgetattr(tty.get(), &g_saved) != 0) return;
  if (!terminal_type_addresses_cursor(std::getenv("TERM"))) {
    g_plain = true;
    g_tty_fd = tty.get();
    g_tty = std::move(tty);
    return;
  }
  g_raw_mode = g_saved;
  g_raw_mode.c_iflag &= ~(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
  g_raw_mode.c_oflag &= ~OPOST;
  g_raw_mode.c_cflag |= CS8;
  // ISIG stays, with the terminal's own characters: Ctrl-C during a run stops
  // it in order, the quit character too, and the suspend character stops it
  // with the terminal given back (see terminal_suspend).
  g_raw_mode.c_lflag &= ~(ECHO | ICANON | IEXTEN);
  g_raw_mode.c_cc[VMIN] = 1;
  g_raw_mode.c_cc[VTIME] = 0;
  {
    JobSignalsHeld held;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_tty_fd = tty.get();
    g_drawn = 1;
    // A mode changed from the background stops the program (SIGTTOU): there
    // raw mode waits until the program continues in the foreground.
    if (in_foreground(tty.get())) {
      g_raw = 1;
      if (!set_mode(tty.get(), g_raw_mode, TCSAFLUSH)) {
        g_raw = 0;
        g_drawn = 0;
        g_tty_fd = -1;
        return;
      }
    }
  }
  g_stream_is_tty[1] = is_controlling_terminal(1);
  g_stream_is_tty[2] = is_controlling_terminal(2);
  g_tty = std::move(tty);
}

void terminal_close() {
  JobSignalsHeld held;
  // A second Ctrl-C while TCSAFLUSH drains the output must not leave the terminal raw.
  if (g_raw && g_tty.is_open()) {
    g_raw = 0;
    // In the background the terminal has its own mode, given back at the
    // stop that put the program there, and a change would stop it again.
    if (in_foreground(g_tty.get())) set_mode(g_tty.get(), g_saved, TCSAFLUSH);
  }
  forget_terminal();
}

bool terminal_present() {
  return g_tty.is_open() && !g_plain;
}

bool terminal_plain() {
  return g_tty.is_open() && g_plain;
}

void terminal_size(int* rows, int* cols) {
  winsize ws{};
  const bool known =
      g_tty.is_open() && ioctl(g_tty.get(), TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0;
  *rows = known ? ws.ws_row : kDefaultRows;
  *cols = known ? ws.ws_col : kDefaultCols;
  // Where the cursor goes before the program stops, for the shell's own lines.
  g_park_len = 0;
  const int n = std::snprintf(g_park, sizeof g_park, "\x1b[%d;1H\x1b[K", *rows);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (known && n > 0 && static_cast<size_t>(n) < sizeof g_park) g_park_len = n;
}

bool terminal_is_stream(int fd) {
  // In the background nothing is drawn: the streams get their bytes as without a terminal.
  return (fd == 1 || fd == 2) && g_stream_is_tty[fd] && in_foreground(g_tty.get());
}

bool terminal_write(std::string_view bytes) {
  if (!g_tty.is_open() || !in_foreground(g_tty.get())) return false;
  if (!g_plain && !g_raw) return false;  // not yet in raw mode: started in the background
  g_writing = 1;
  const bool sent = write_all(g_tty.get(), bytes).ok();
  g_writing = 0;
  // A hung-up terminal: restoring its mode is pointless, drawing more too.
  if (!sent) forget_terminal();
  return sent;
}

bool locale_is_utf8(const char* lc_all, const char* lc_ctype, const char* lang) {
  const char* name = "C";
  for (const char* v : {lang, lc_ctype, lc_all}) {
    if (v != nullptr && *v != '\0') name = v;
  }
  const locale_t loc = newlocale(LC_CTYPE_MASK, name, locale_t{});
  if (loc == locale_t{}) return codeset_is_utf8(name);  // not installed: its name tells
  const bool utf8 = std::strcmp(nl_langinfo_l(CODESET, loc), "UTF-8") == 0;
  freelocale(loc);
  return utf8;
}

bool terminal_utf8() {
  return locale_is_utf8(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"));
}

void terminal_suspend() {
  if (g_stdin_keys && in_foreground(0)) tcsetattr(0, TCSANOW, &g_stdin_saved);
  const int fd = g_tty_fd;
  if (fd < 0 || !g_raw || !in_foreground(fd)) return;
  // Not in the middle of a frame's own sequences; the frame after the stop redraws all.
  if (!g_writing && g_park_len > 0) {
    [[maybe_unused]] const ssize_t n = write(fd, g_park, static_cast<size_t>(g_park_len));
  }
  tcsetattr(fd, TCSANOW, &g_saved);
}

void terminal_resume() {
  const int fd = g_tty_fd;
  if (fd >= 0 && g_drawn && in_foreground(fd)) {
    g_raw = 1;
    tcsetattr(fd, TCSANOW, &g_raw_mode);
  }
  if (g_stdin_keys && in_foreground(0)) tcsetattr(0, TCSANOW, &g_keys_mode);
}

bool terminal_stdin_keys_on() {
  JobSignalsHeld held;
  if (!isatty(0) || tcgetattr(0, &g_stdin_saved) != 0) return false;
  g_keys_mode = g_stdin_saved;
  g_keys_mode.c_iflag &= ~(ICRNL | INLCR | IGNCR | IXON);
  g_keys_mode.c_lflag &= ~(ISIG | ICANON | ECHO | IEXTEN);
  g_keys_mode.c_cc[VMIN] = 1;
  g_keys_mode.c_cc[VTIME] = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_stdin_keys = 1;
  set_mode(0, g_keys_mode, TCSANOW);
  return true;
}

void terminal_stdin_keys_off() {
  JobSignalsHeld held;
  if (!g_stdin_keys) return;
  g_stdin_keys = 0;
  set_mode(0, g_stdin_saved, TCSANOW);
}

void terminal_stdin_discard() {
  if (isatty(0) && in_foreground(0)) tcflush(0, TCIFLUSH);
}
