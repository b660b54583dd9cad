// The controlling terminal (/dev/tty): its mode, its size, and whether the
// standard streams lead to it; and the mode of standard input while a key is
// awaited. Every change of a terminal's mode is made here. Without a terminal
// every call is harmless.
#ifndef TWINFOLD_PLATFORM_TERMINAL_H_
#define TWINFOLD_PLATFORM_TERMINAL_H_

#include <string_view>

// Opens /dev/tty and puts it in raw mode; false when there is no terminal.
bool terminal_open();
// Restores the saved mode, discarding keys typed ahead, and closes; idempotent.
void terminal_close();
bool terminal_present();
// The terminal's rows and columns, or 25 by 80 when it cannot say.
void terminal_size(int* rows, int* cols);
// Whether fd (1 or 2) is the same terminal, as found by terminal_open.
bool terminal_is_stream(int fd);
// Sends bytes; on failure the terminal is taken as gone and nothing more is sent.
void terminal_write(std::string_view bytes);

// Puts standard input, when it is a terminal (the screen's or another), in
// the mode a key is awaited in: raw, and Ctrl-C a key (code 3) rather than a
// signal. Returns whether it is a terminal; its mode is kept for
// terminal_stdin_keys_off.
bool terminal_stdin_keys_on();
// Gives standard input back the mode terminal_stdin_keys_on found, Ctrl-C a
// signal again; nothing when it found no terminal.
void terminal_stdin_keys_off();

#endif  // TWINFOLD_PLATFORM_TERMINAL_H_
