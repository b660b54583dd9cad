#include "platform/terminal.h"

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/fd.h"
#include "platform/screen_grid.h"
#include "platform/terminfo.h"

namespace {

Fd g_tty;
bool g_plain = false;
bool g_stream_is_tty[3] = {};  // by fd; only 1 and 2 are asked

termios g_saved;  // the terminal's own mode
termios g_raw_mode;
bool g_raw = false;     // g_raw_mode is in force on g_tty
termios g_stdin_saved;  // standard input's mode before a key was awaited
termios g_keys_mode;
bool g_stdin_keys = false;  // g_keys_mode is in force on standard input

void set_mode(int fd, const termios& mode, int when) {
  while (tcsetattr(fd, when, &mode) != 0 && errno == EINTR) {
  }
}

// Whether fd is the controlling terminal, which /dev/tty stands for. Its
// device number cannot tell: fstat of /dev/tty names /dev/tty itself.
bool is_controlling_terminal(int fd) {
  return isatty(fd) && tcgetsid(fd) != -1;
}

// Whether the program's process group owns fd's terminal; a terminal that
// cannot say (not the controlling one) counts as owned.
bool in_foreground(int fd) {
  const pid_t owner = tcgetpgrp(fd);
  return owner == -1 || owner == getpgrp();
}

void forget_terminal() {
  g_raw = false;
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

TerminalKind terminal_open() {
  if (g_tty.is_open()) return g_plain ? TerminalKind::kPlain : TerminalKind::kDrawn;
  Fd tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!tty.is_open() || !isatty(tty.get()) || tcgetattr(tty.get(), &g_saved) != 0) {
    return TerminalKind::kNone;
  }
  if (!terminal_type_addresses_cursor(std::getenv("TERM"))) {
    g_plain = true;
    g_tty = std::move(tty);
    return TerminalKind::kPlain;
  }
  g_raw_mode = g_saved;
  g_raw_mode.c_iflag &= ~(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
  g_raw_mode.c_oflag &= ~OPOST;
  g_raw_mode.c_cflag |= CS8;
  // ISIG stays: Ctrl-C during a run stops it in order, and so does the quit
  // character. Not the suspend character: a stop would leave the terminal
  // raw behind the shell.
  g_raw_mode.c_lflag &= ~(ECHO | ICANON | IEXTEN);
  g_raw_mode.c_cc[VSUSP] = _POSIX_VDISABLE;
  g_raw_mode.c_cc[VMIN] = 1;
  g_raw_mode.c_cc[VTIME] = 0;
  int rc;
  while ((rc = tcsetattr(tty.get(), TCSAFLUSH, &g_raw_mode)) != 0 && errno == EINTR) {
  }
  if (rc != 0) return TerminalKind::kNone;
  g_raw = true;
  g_stream_is_tty[1] = is_controlling_terminal(1);
  g_stream_is_tty[2] = is_controlling_terminal(2);
  g_tty = std::move(tty);
  return TerminalKind::kDrawn;
}

void terminal_close() {
  // A second Ctrl-C while TCSAFLUSH drains the output must not leave the terminal raw.
  if (g_raw && g_tty.is_open()) set_mode(g_tty.get(), g_saved, TCSAFLUSH);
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
}

bool terminal_is_stream(int fd) {
  return (fd == 1 || fd == 2) && g_stream_is_tty[fd];
}

bool terminal_write(std::string_view bytes) {
  if (!g_tty.is_open() || !in_foreground(g_tty.get())) return false;
  const bool sent = write_all(g_tty.get(), bytes).ok();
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

bool terminal_stdin_keys_on() {
  if (!isatty(0) || tcgetattr(0, &g_stdin_saved) != 0) return false;
  g_keys_mode = g_stdin_saved;
  g_keys_mode.c_iflag &= ~(ICRNL | INLCR | IGNCR | IXON);
  g_keys_mode.c_lflag &= ~(ISIG | ICANON | ECHO | IEXTEN);
  g_keys_mode.c_cc[VMIN] = 1;
  g_keys_mode.c_cc[VTIME] = 0;
  set_mode(0, g_keys_mode, TCSANOW);
  g_stdin_keys = true;
  return true;
}

void terminal_stdin_keys_off() {
  if (g_stdin_keys) set_mode(0, g_stdin_saved, TCSANOW);
  g_stdin_keys = false;
}
