#include "platform/terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/fd.h"
#include "platform/screen_grid.h"

namespace {

Fd g_tty;
termios g_saved;
bool g_raw = false;            // g_saved holds the mode to restore
bool g_stream_is_tty[3] = {};  // by fd; only 1 and 2 are asked
termios g_stdin_saved;
bool g_stdin_keys = false;  // g_stdin_saved holds standard input's mode to restore

// Whether fd is the controlling terminal, which /dev/tty stands for. Its
// device number cannot tell: fstat of /dev/tty names /dev/tty itself.
bool is_controlling_terminal(int fd) {
  return isatty(fd) && tcgetsid(fd) != -1;
}

}  // namespace

bool terminal_open() {
  if (g_tty.is_open()) return true;
  Fd tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!tty.is_open() || !isatty(tty.get()) || tcgetattr(tty.get(), &g_saved) != 0) return false;
  termios raw = g_saved;
  raw.c_iflag &= ~(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
  raw.c_oflag &= ~OPOST;
  raw.c_cflag |= CS8;
  // ISIG stays: Ctrl-C during a run stops it in order, and so does the quit
  // character. Not the suspend character: a stop would leave the terminal
  // raw behind the shell.
  raw.c_lflag &= ~(ECHO | ICANON | IEXTEN);
  raw.c_cc[VSUSP] = _POSIX_VDISABLE;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  int rc;
  while ((rc = tcsetattr(tty.get(), TCSAFLUSH, &raw)) != 0 && errno == EINTR) {
  }
  if (rc != 0) return false;
  g_raw = true;
  g_stream_is_tty[1] = is_controlling_terminal(1);
  g_stream_is_tty[2] = is_controlling_terminal(2);
  g_tty = std::move(tty);
  return true;
}

void terminal_close() {
  // A second Ctrl-C while TCSAFLUSH drains the output must not leave the terminal raw.
  if (g_raw && g_tty.is_open()) {
    while (tcsetattr(g_tty.get(), TCSAFLUSH, &g_saved) != 0 && errno == EINTR) {
    }
  }
  g_raw = false;
  g_stream_is_tty[1] = g_stream_is_tty[2] = false;
  g_tty.close();
}

bool terminal_present() {
  return g_tty.is_open();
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

void terminal_write(std::string_view bytes) {
  if (g_tty.is_open() && !write_all(g_tty.get(), bytes).ok()) {
    // A hung-up terminal: restoring its mode is pointless, drawing more too.
    g_raw = false;
    g_stream_is_tty[1] = g_stream_is_tty[2] = false;
    g_tty.close();
  }
}

bool terminal_stdin_keys_on() {
  g_stdin_keys = isatty(0) && tcgetattr(0, &g_stdin_saved) == 0;
  if (g_stdin_keys) {
    termios keys = g_stdin_saved;
    keys.c_iflag &= ~(ICRNL | INLCR | IGNCR | IXON);
    keys.c_lflag &= ~(ISIG | ICANON | ECHO | IEXTEN);
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    tcsetattr(0, TCSANOW, &keys);
  }
  return g_stdin_keys;
}

void terminal_stdin_keys_off() {
  if (g_stdin_keys) tcsetattr(0, TCSANOW, &g_stdin_saved);
  g_stdin_keys = false;
}
