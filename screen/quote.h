// Outside text (a path, an argument) written to a stream that may be a
// terminal: every byte that could act on it becomes a visible escape.
#ifndef TWINFOLD_SCREEN_QUOTE_H_
#define TWINFOLD_SCREEN_QUOTE_H_

#include <string_view>

#include "os/status.h"

// Writes text to fd with each C0 control, DEL, C1 control (raw or UTF-8
// encoded), byte of invalid UTF-8 and backslash as a backslash and three
// octal digits, as `ls -b` shows names; printable UTF-8 goes as it is.
Status write_quoted(int fd, std::string_view text);

#endif  // TWINFOLD_SCREEN_QUOTE_H_
