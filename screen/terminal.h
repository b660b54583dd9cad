// The controlling terminal (/dev/tty): its kind, mode and size, and whether
// the standard streams lead to it; and the mode of standard input while a
// key is awaited. Every change of a terminal's mode is made here, including
// the ones the job-control signals make. Without a terminal every call is
// harmless.
#ifndef TWINFOLD_SCREEN_TERMINAL_H_
#define TWINFOLD_SCREEN_TERMINAL_H_

#include <string_view>

// Opens /dev/tty, if there is one: a terminal that can place the cursor is
// put in raw mode and drawn on; a plain one (TERM=dumb, an editor's shell
// buffer) keeps its own mode and only receives plain lines. A program in the
// background leaves the mode alone until it continues in the foreground.
void terminal_open();
// Restores the saved mode, discarding keys typed ahead, and closes; idempotent.
void terminal_close();
// Whether the screen is drawn on a terminal.
bool terminal_present();
bool terminal_plain();
// The terminal's rows and columns, or 25 by 80 when it cannot say.
void terminal_size(int* rows, int* cols);
// Whether fd (1 or 2) is the same terminal, as found by terminal_open, and
// the program is in its foreground.
bool terminal_is_stream(int fd);
// Sends bytes; false when they were not sent. Nothing is sent while the
// program is in the background, nor before it has put the terminal in raw
// mode; after a failed write the terminal is taken as gone and nothing more
// is sent.
bool terminal_write(std::string_view bytes);

// Whether the character set of the locale that LC_ALL, LC_CTYPE and LANG (the
// first of them set and not empty) name is UTF-8; none set is the C locale.
bool locale_is_utf8(const char* lc_all, const char* lc_ctype, const char* lang);
// The same for the program's environment: whether the terminal takes UTF-8.
bool terminal_utf8();

// For the job-control signal handlers, and safe in them. Before the program
// stops: the terminals it changed get their own modes back and the cursor
// goes to the last row, when the program is in the foreground.
void terminal_suspend();
// After it continues in the foreground: the program's modes again, raw mode
// too when it was started in the background.
void terminal_resume();

// Puts standard input, when it is a terminal (the screen's or another), in
// the mode a key is awaited in: raw, and Ctrl-C a key (code 3) rather than a
// signal. Returns whether it is a terminal; its mode is kept for
// terminal_stdin_keys_off.
bool terminal_stdin_keys_on();
// Gives standard input back the mode terminal_stdin_keys_on found, Ctrl-C a
// signal again; nothing when it found no terminal.
void terminal_stdin_keys_off();

// Discards what was typed on standard input, when it is a terminal the
// program is in the foreground of, and not yet read.
void terminal_stdin_discard();

#endif  // TWINFOLD_SCREEN_TERMINAL_H_
