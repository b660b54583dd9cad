// Outside text (a path, an argument) written to a stream that may be a
// terminal: every byte that could act on it becomes a visible escape.
#ifndef TWINFOLD_SCREEN_QUOTE_H_
#define TWINFOLD_SCREEN_QUOTE_H_

#include <string>
#include <string_view>

#include "os/status.h"

// Writes text to fd with each C0 control, DEL, C1 control (raw or UTF-8
// encoded), byte of invalid UTF-8 and backslash as a backslash and three
// octal digits, as `ls -b` shows names; printable UTF-8 goes as it is.
Status write_quoted(int fd, std::string_view text);
// The same escapes, appended to out.
void append_quoted(std::string& out, std::string_view text);
// Outside text appended to out as the screen shows it: each control byte,
// C1 control, invalid byte and zero-width character as its visible stand-in
// glyph (only ASCII where the terminal is not UTF-8), so that the text can go
// to the terminal as it is.
void append_shown(std::string& out, std::string_view text);

#endif  // TWINFOLD_SCREEN_QUOTE_H_
