// Text as the screen shows it: UTF-8 decoded one character at a time into
// the glyph of a cell and its width, with every byte that could act on a
// terminal turned into a visible stand-in.
#ifndef TWINFOLD_SCREEN_TEXT_CELLS_H_
#define TWINFOLD_SCREEN_TEXT_CELLS_H_

#include <cstddef>
#include <string_view>

// The program's own texts obey bell, backspace, line feed and carriage
// return; outside input (paths, control lines) shows every control byte as
// a stand-in, so a file name cannot move the cursor or ring the bell.
enum class TextKind { kProgram, kOutside };

// One character of text: an interpreted control (7, 8, 10, 13), the glyph
// of a character one or two columns wide, or a combining mark. Control
// bytes, C1 controls, invalid UTF-8 (each byte), zero-width format
// characters (bidirectional controls, joiners, byte order mark) and
// characters without a width become visible stand-ins, one column each.
struct TextChar {
  int control;  // 7, 8, 10 or 13, else -1
  int width;    // columns: 1, 2 for a wide character, 0 for a combining mark
  bool base;    // a combining mark may join it; never a stand-in
  char glyph[4];
  unsigned char len;
};
// Decodes one well-formed UTF-8 sequence at text[pos] into *cp: its length
// in bytes, or 0 for a broken, overlong or surrogate sequence.
size_t decode_utf8(std::string_view text, size_t pos, char32_t* cp);
// Decodes the character at text[*pos] and moves *pos past its bytes.
TextChar next_text_char(std::string_view text, size_t* pos, TextKind kind = TextKind::kProgram);

// The stand-in, one column wide, for a character that cannot be shown where
// it lands: a combining mark with no base to join, a wide character on a
// grid one column wide.
TextChar replacement_char();

// For a terminal whose character set is not UTF-8: every stand-in and every
// character outside ASCII becomes kAsciiStandIn, so only ASCII is ever sent.
constexpr char kAsciiStandIn = '?';
void text_cells_ascii_only(bool on);

#endif  // TWINFOLD_SCREEN_TEXT_CELLS_H_
