// Whether a terminal type can place the cursor, from its compiled terminfo
// entry (the cursor_address capability), read without a terminfo library.
#ifndef TWINFOLD_SCREEN_TERMINFO_H_
#define TWINFOLD_SCREEN_TERMINFO_H_

#include <span>

// 1 when a compiled entry (legacy or 32-bit number format) has
// cursor_address, 0 when it lacks it or has it cancelled, -1 when the bytes
// are no terminfo entry.
int terminfo_entry_addresses_cursor(std::span<const unsigned char> entry);

// For the terminal type term (the TERM value): "dumb" and any type whose
// entry lacks cursor_address cannot; a type whose entry is not found in the
// usual places ($TERMINFO, ~/.terminfo, $TERMINFO_DIRS, /etc/terminfo,
// /lib/terminfo, /usr/share/terminfo), and an empty or missing TERM, are
// taken to be able to, as almost every terminal is.
bool terminal_type_addresses_cursor(const char* term);

#endif  // TWINFOLD_SCREEN_TERMINFO_H_
