// The text screen: a grid of cells with one cursor, kept as a model in
// memory and brought to the terminal (/dev/tty) one frame at a time.
// Rows and columns count from 1. Control bytes and invalid UTF-8 become
// stand-in glyphs, so nothing the program prints can act on the terminal as a
// control sequence; a wide character takes two cells and a combining mark
// joins the cell before it. The grid is the terminal's size, but never less
// than 80 by 24, the rows the screens use: a smaller terminal shows a notice
// instead until it is enlarged. A resize and a continue after a stop draw the whole screen
// again; the first frame pushes what the terminal showed into its scrollback.
#ifndef TWINFOLD_SCREEN_SCREEN_H_
#define TWINFOLD_SCREEN_SCREEN_H_

#include <string_view>

#include "os/status.h"

struct ScreenModel;

// Opens the terminal, if there is one, puts it in raw mode and takes its
// size; without a terminal the model still works and nothing is drawn, and
// on one that cannot place the cursor only the text at a key's prompt is
// written, as plain lines. Under a locale that is not UTF-8 only ASCII is sent.
void screen_open();
// Draws the last frame, the cursor at column 1 of the row below the last
// text, and restores the terminal's mode; safe to call twice.
void screen_close();

void cls();
void locate(int row, int col);
// The row the cursor stands on.
int cursor_row();
// The screen's columns: the terminal's, never fewer than 80.
int screen_columns();
// Writes text at the cursor under the screen rules (bell, backspace, line
// feed, carriage return; wrap after the last column, scroll at the bottom).
// Returns the number of cells written.
int screen_print(std::string_view text);
// Outside input (a path, a control line): as screen_print, but every control
// byte is a stand-in too, bell, backspace, line feed and carriage return included.
int screen_print_outside(std::string_view text);
// Outside text, then blanks until width cells have been written in all:
// the form "%-79s" takes, counted in cells rather than bytes. The rest of the
// row it ends on is blanked too; the cursor stays after the blanks.
int screen_print_padded(std::string_view text, int width);
// Blanks from the cursor to the end of row last; the cursor stays.
void screen_clear_to(int last);

// Writes text to fd as write_all does. A failed write to a standard stream
// (a full disk, /dev/full) is remembered, so that the run can say so at its
// end; stream_note remembers one made another way. A closed pipe is not: it
// stops the run.
Status stream_write(int fd, std::string_view text);
void stream_note(int fd, const Status& wrote);
// The error of the first failed write to fd (0, 1 or 2), or 0.
int stream_write_error(int fd);

// Text for the standard output (fd 1) or standard error (fd 2) stream: when
// that stream is the screen's terminal it goes through the model at the
// cursor, a line feed as carriage return and line feed; otherwise its bytes
// go to the stream as they are.
void console_write(int fd, std::string_view text);
// head, outside and tail as one line of a stream, in one write when the
// stream is not the terminal. On the terminal every control byte of outside
// is a stand-in, except one line feed that ends it, which stays a line end.
void console_write_line(int fd, std::string_view head, std::string_view outside,
                        std::string_view tail);
// The same for outside text of any length, given in pieces: the head, each
// piece with console_line_more, then the tail. Away from the screen every
// byte goes out (a line of up to a few KiB in one write). On the screen the
// line keeps to the rows up to last_row (kNoRowLimit: none): text that would
// pass that row's last cell is cut, and that cell shows a mark (kCutMark).
constexpr int kNoRowLimit = 0;
void console_line_begin(int fd, std::string_view head, int last_row);
void console_line_more(std::string_view outside);
void console_line_end(std::string_view tail);

// Draws the frame when the last one is more than a few tens of milliseconds
// old, or the terminal was resized or continued since.
void screen_refresh();
// Whether screen_refresh would draw a frame now.
bool screen_frame_due();
// While frames are held, printing changes only the model; the release then
// refreshes, so that rows drawn together reach the terminal in one frame.
void screen_hold_frames();
void screen_release_frames();
// Draws the frame now.
void screen_flush();
// Draws the whole screen at once when the terminal was resized or the
// program continued after a stop; nothing otherwise, and cheap to ask.
void screen_keep_up();
// Draws the frame before a key is awaited; on a terminal that cannot place
// the cursor, writes the lines of text that end at the cursor (the prompt)
// as plain lines instead.
void screen_await_key();

// Whether the terminal shows the notice of its size in place of the screen,
// as of the last frame: what the screen holds is not seen.
bool screen_hidden();

// For tests: the program's own screen model.
const ScreenModel& screen_model_for_test();

#endif  // TWINFOLD_SCREEN_SCREEN_H_
