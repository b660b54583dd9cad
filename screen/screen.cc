#include "screen/screen.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "os/fd.h"
#include "os/signals.h"
#include "screen/screen_grid.h"
#include "screen/screen_render.h"
#include "screen/terminal.h"
#include "screen/text_cells.h"

namespace {

// Frames at most this often while a run goes on: fast enough to watch,
// rare enough that thousands of lines do not wait on the terminal.
constexpr long kRefreshMs = 40;

constexpr const char* kNoticeFormat =
    "TWINFOLD needs a terminal of at least %dx%d; this one is %dx%d. Enlarge it to go on.";

ScreenModel g_model;
ShownGrid g_shown;
Frame g_frame;
bool g_sized = false;  // g_model has been given its size
bool g_open = false;
timespec g_last_frame{};
int g_term_rows = kDefaultRows;  // the terminal's size when last asked
int g_term_cols = kDefaultCols;
// How the next frame of the screen begins; kNone: it builds on the last one.
FreshStart g_fresh = FreshStart::kPush;
bool g_notice_shown = false;  // the terminal shows the notice of its size, up to date
bool g_frames_held = false;

ScreenModel& model() {
  if (!g_sized) {
    model_reset(g_model, kDefaultRows, kDefaultCols);
    g_sized = true;
  }
  return g_model;
}

long ms_since(const timespec& then) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - then.tv_sec) * 1000 + (now.tv_nsec - then.tv_nsec) / 1000000;
}

FreshStart stronger(FreshStart a, FreshStart b) {
  return std::max(a, b);  // pushing the rows away clears them too
}

bool too_small() {
  return g_term_rows < kMinRows || g_term_cols < kMinCols;
}

// A resize gives the grid the terminal's new size, never less than the PC's;
// after a resize or a continue the next frame starts afresh, and after a
// continue what the shell wrote meanwhile goes to the scrollback.
void catch_up(ScreenModel& m) {
  if (take_resize()) {
    terminal_size(&g_term_rows, &g_term_cols);
    model_resize(m, std::max(g_term_rows, kMinRows), std::max(g_term_cols, kMinCols));
    g_fresh = stronger(g_fresh, FreshStart::kClear);
    g_notice_shown = false;
  }
  if (take_resume()) {
    g_fresh = FreshStart::kPush;
    g_notice_shown = false;
  }
}

// A frame not sent (the program is in the background) leaves the terminal
// unknown: the next one starts afresh.
bool send(const Frame& f) {
  if (f.len == 0 || terminal_write({f.bytes, f.len})) return true;
  g_fresh = stronger(g_fresh, FreshStart::kClear);
  return false;
}

void show_notice() {
  char text[160];
  std::snprintf(text, sizeof text, kNoticeFormat, kMinCols, kMinRows, g_term_cols, g_term_rows);
  render_notice(text, g_term_rows, g_term_cols, stronger(g_fresh, FreshStart::kClear), g_frame);
  g_fresh = FreshStart::kClear;
  g_notice_shown = send(g_frame);
}

// The shell's prompt comes next: the cursor goes to column 1 of the row
// below the last text, by a line feed on the bottom row when text reaches
// it, as a shell's own would.
void park_below_text(ScreenModel& m) {
  int last = m.rows;
  while (last > 0 && model_row_blank(m, last)) --last;
  model_locate(m, std::min(last + 1, m.rows), 1);
  if (last == m.rows) model_console(m, "\n");
}

}  // namespace

bool screen_hidden() {
  return terminal_present() && too_small();
}

const ScreenModel& screen_model_for_test() {
  return model();
}

void screen_open() {
  if (g_open) return;
  static bool hooked = false;
  if (!hooked) {
    std::atexit(screen_close);  // a way out that misses screen_close still restores
    hooked = true;
  }
  terminal_open();
  text_cells_ascii_only(!terminal_utf8());
  terminal_size(&g_term_rows, &g_term_cols);
  model_reset(g_model, std::max(g_term_rows, kMinRows), std::max(g_term_cols, kMinCols));
  g_sized = true;
  shown_reset(g_shown, g_term_rows);
  g_fresh = FreshStart::kPush;
  g_notice_shown = false;
  take_resize();  // the size just taken is the newest
  take_resume();
  g_open = true;
}

void screen_close() {
  if (!g_open) return;
  screen_flush();
  if (terminal_present() && g_notice_shown) {
    // The notice gives way to the screen's text as plain lines, each ended, so
    // what the program showed last stays readable and the prompt starts below it.
    render_plain_rows(g_model, 1, g_model.rows, g_term_rows, FreshStart::kClear, "\r\n", g_frame);
    send(g_frame);
  } else {
    park_below_text(model());
    screen_flush();
  }
  terminal_close();
  g_open = false;
}

void cls() {
  model_cls(model());
}

int cursor_row() {
  return model().row;
}

int screen_columns() {
  return model().cols;
}

void locate(int row, int col) {
  model_locate(model(), row, col);
}

int screen_print(std::string_view text) {
  const int written = model_print(model(), text);
  screen_refresh();
  return written;
}

int screen_print_outside(std::string_view text) {
  const int written = model_print(model(), text, TextKind::kOutside);
  screen_refresh();
  return written;
}

int screen_print_padded(std::string_view text, int width) {
  const int written = model_print_padded(model(), text, width);
  screen_refresh();
  return written;
}

void screen_clear_to(int last) {
  model_clear_to(model(), last);
  screen_refresh();
}

// The first error of a failed write to each standard stream, 0 while none failed.
static int g_stream_error[3];

void stream_note(int fd, const Status& wrote) {
  // A closed pipe stops the run (SIGPIPE), which says so itself.
  if (wrote.ok() || wrote.error == EPIPE || fd < 0 || fd > 2) return;
  if (g_stream_error[fd] == 0) g_stream_error[fd] = wrote.error;
}

Status stream_write(int fd, std::string_view text) {
  const Status wrote = write_all(fd, text);
  stream_note(fd, wrote);
  return wrote;
}

int stream_write_error(int fd) {
  return fd < 0 || fd > 2 ? 0 : g_stream_error[fd];
}

static void console_text(int fd, std::string_view text, TextKind kind) {
  if (!terminal_is_stream(fd)) {
    stream_write(fd, text);
    return;
  }
  model_console(model(), text, kind);
  screen_refresh();
}

void console_write(int fd, std::string_view text) {
  console_text(fd, text, TextKind::kProgram);
}

// A stream that is a terminal, but not the screen's (no /dev/tty to draw on):
// the bytes of outside text still may not act on it, so each character goes
// out as its visible glyph.
static bool is_other_terminal(int fd) {
  static int known[3] = {-1, -1, -1};
  if (fd < 1 || fd > 2) return false;
  if (known[fd] < 0) known[fd] = isatty(fd) ? 1 : 0;
  return known[fd] == 1;
}

static void write_visible(int fd, std::string_view text) {
  char buf[4096];
  size_t n = 0;
  for (size_t pos = 0; pos < text.size();) {
    const TextChar t = next_text_char(text, &pos, TextKind::kOutside);
    if (n + sizeof t.glyph > sizeof buf) {
      stream_write(fd, {buf, n});
      n = 0;
    }
    std::memcpy(buf + n, t.glyph, t.len);
    n += t.len;
  }
  stream_write(fd, {buf, n});
}

// The line between console_line_begin and console_line_end.
struct StreamLine {
  int fd;
  int last_row;
  bool to_screen;   // the stream is the screen's terminal
  bool glyphs;      // another terminal: outside text as visible glyphs
  bool line_end;    // the outside text ended with its line feed, still to be written
  char buf[16384];  // a plain stream's line, written at once when it fits
  size_t len;
};
StreamLine g_line;

// Bytes for a plain stream, gathered so that a line goes out in one write.
static void line_out(std::string_view bytes) {
  if (g_line.len + bytes.size() > sizeof g_line.buf) {
    stream_write(g_line.fd, {g_line.buf, g_line.len});
    g_line.len = 0;
  }
  if (bytes.size() > sizeof g_line.buf) {
    stream_write(g_line.fd, bytes);
    return;
  }
  std::memcpy(g_line.buf + g_line.len, bytes.data(), bytes.size());
  g_line.len += bytes.size();
}

void console_line_begin(int fd, std::string_view head, int last_row) {
  g_line.fd = fd;
  g_line.last_row = last_row == kNoRowLimit ? kMaxRows : last_row;
  g_line.to_screen = terminal_is_stream(fd);
  g_line.glyphs = !g_line.to_screen && is_other_terminal(fd);
  g_line.line_end = false;
  g_line.len = 0;
  if (g_line.to_screen) {
    model_console(model(), head, TextKind::kProgram);
  } else if (g_line.glyphs) {
    stream_write(fd, head);
  } else {
    line_out(head);
  }
}

void console_line_more(std::string_view outside) {
  if (!g_line.to_screen && !g_line.glyphs) {
    line_out(outside);
    return;
  }
  g_line.line_end = !outside.empty() && outside.back() == '\n';
  if (g_line.line_end) outside.remove_suffix(1);
  if (g_line.to_screen) {
    model_console_within(model(), outside, g_line.last_row);
  } else {
    write_visible(g_line.fd, outside);
  }
}

void console_line_end(std::string_view tail) {
  if (g_line.to_screen) {
    if (g_line.line_end) model_console(model(), "\n", TextKind::kProgram);
    model_console(model(), tail, TextKind::kProgram);
    screen_refresh();
  } else if (g_line.glyphs) {
    if (g_line.line_end) stream_write(g_line.fd, "\n");
    stream_write(g_line.fd, tail);
  } else {
    line_out(tail);
    stream_write(g_line.fd, {g_line.buf, g_line.len});
    g_line.len = 0;
  }
}

void console_write_line(int fd, std::string_view head, std::string_view outside,
                        std::string_view tail) {
  console_line_begin(fd, head, kNoRowLimit);
  console_line_more(outside);
  console_line_end(tail);
}

bool screen_frame_due() {
  return redraw_pending() || ms_since(g_last_frame) >= kRefreshMs;
}

void screen_refresh() {
  if (!g_frames_held && screen_frame_due()) screen_flush();
}

void screen_hold_frames() {
  g_frames_held = true;
}

void screen_release_frames() {
  g_frames_held = false;
  screen_refresh();
}

void screen_flush() {
  ScreenModel& m = model();
  clock_gettime(CLOCK_MONOTONIC, &g_last_frame);
  catch_up(m);
  if (terminal_present() && too_small() && !g_notice_shown) show_notice();
  if (!terminal_present() || too_small()) {
    m.bell = false;
    m.scrolls = 0;
    return;
  }
  g_notice_shown = false;
  if (g_fresh == FreshStart::kNone) {
    render_frame(m, g_shown, g_frame);
  } else {
    render_whole(m, g_shown, g_term_rows, g_fresh, g_frame);
    g_fresh = FreshStart::kNone;
  }
  send(g_frame);
}

void screen_keep_up() {
  if (redraw_pending()) screen_flush();
}

void screen_await_key() {
  screen_flush();
  if (!terminal_plain()) return;
  const ScreenModel& m = model();
  if (model_row_blank(m, m.row)) return;
  int first = m.row;
  while (first > 1 && !model_row_blank(m, first - 1)) --first;
  render_plain_rows(m, first, m.row, 0, FreshStart::kNone, "\n", g_frame);
  terminal_write({g_frame.bytes, g_frame.len});
}
