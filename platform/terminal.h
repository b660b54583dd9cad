// The controlling terminal (/dev/tty): its mode, its size, and whether the
// standard streams lead to it. Without a terminal every call is harmless.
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

#endif  // TWINFOLD_PLATFORM_TERMINAL_H_
