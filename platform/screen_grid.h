// The screen as a grid of cells in memory, the rules by which text lands on
// it, and the frames that bring a terminal up to date with it. Nothing here
// touches a terminal: the frame is a byte buffer the caller sends.
#ifndef TWINFOLD_PLATFORM_SCREEN_GRID_H_
#define TWINFOLD_PLATFORM_SCREEN_GRID_H_

#include <cstddef>
#include <string>
#include <string_view>

constexpr int kMaxRows = 256;
constexpr int kMaxCols = 512;
constexpr int kDefaultRows = 25;
constexpr int kDefaultCols = 80;
constexpr int kClsRows = 25;  // cls clears this many rows, never more
constexpr unsigned char kTextAttribute = 0x07;

// A cell shows one character: a base and at most kMaxMarks combining marks
// after it, each at most four bytes of UTF-8.
constexpr int kMaxMarks = 2;
constexpr size_t kGlyphMax = 4 * (1 + kMaxMarks);

// A wide character (two columns) takes two cells: the left one holds its
// glyph, the right one none. Writing over either half blanks the other, as
// a terminal does, so no half of a character is ever left standing alone.
enum class CellPart : unsigned char { kWhole, kWideLeft, kWideRight };

// One cell: the UTF-8 bytes of the character it shows and its attribute.
// len 0 in a whole cell means unknown: whatever the terminal showed before
// the program began.
struct Cell {
  char glyph[kGlyphMax];
  unsigned char len;
  unsigned char attr;
  CellPart part;  // no initializer: the grids stay zero pages until used (zero is kWhole)
};

struct ScreenModel {
  int rows;
  int cols;
  int row;  // cursor, from 1
  int col;
  unsigned char attr;  // the text attribute screen_print writes with
  bool bell;           // a bell the next frame must sound
  int scrolls;         // scrolls since the last frame, at most rows
  Cell cells[kMaxRows][kMaxCols];
};

// Sizes the grid (clamped to 1..kMax*), every cell unknown, cursor at 1,1.
void model_reset(ScreenModel& m, int rows, int cols);
// Blanks the first min(kClsRows, rows) rows, keeping attributes; cursor to 1,1.
void model_cls(ScreenModel& m);
// Moves the cursor; a position outside the grid is clamped into it.
void model_locate(ScreenModel& m, int row, int col);
// The program's own texts obey bell, backspace, line feed and carriage
// return; outside input (paths, control lines) shows every control byte as
// a stand-in, so a file name cannot move the cursor or ring the bell.
enum class TextKind { kProgram, kOutside };

// Writes text at the cursor under the rules of bell, backspace, line feed,
// carriage return, wrap and scroll. A wide character that would start in the
// last column puts a blank there and starts on the next row. A combining mark
// joins the base character this call wrote just before it on the same row;
// any other mark, and a third mark on one base, is a stand-in.
// Returns the number of characters written counted in cells, as "%-79s"
// pads them: a control or a narrow character 1, a wide character 2, a
// combining mark 0, the blank put before a wide character 1.
int model_print(ScreenModel& m, std::string_view text, TextKind kind = TextKind::kProgram);
// Outside text, then blanks until width cells have been written.
int model_print_padded(ScreenModel& m, std::string_view text, int width);
// The standard streams' path: a line feed is carriage return and line feed,
// and the cells written keep their attributes.
void model_console(ScreenModel& m, std::string_view text, TextKind kind = TextKind::kProgram);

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
TextChar next_text_char(std::string_view text, size_t* pos, TextKind kind = TextKind::kProgram);

// What the terminal shows, as far as the frames sent so far made it.
struct ShownGrid {
  int term_rows;  // the terminal's own row count; may exceed the grid's
  int row;        // terminal cursor after the last frame, 0 when unknown
  int col;
  Cell cells[kMaxRows][kMaxCols];
};

// Longest cursor placement: ESC [ rrr ; ccc H.
constexpr size_t kCsiMax = 10;
// Every cell may need a placement and a full glyph; a scroll needs a region,
// a placement and a line feed per row; then the cursor and a bell.
constexpr size_t kFrameCap =
    size_t{kMaxRows} * kMaxCols * (kCsiMax + kGlyphMax) + 3 * kCsiMax + kMaxRows + kCsiMax + 1;

struct Frame {
  size_t len;
  bool overflow;  // bytes were dropped for want of room; the bound above rules it out
  char bytes[kFrameCap];
};

void shown_reset(ShownGrid& s, int term_rows);
// Builds into f the bytes that take the terminal from s to m and updates s;
// consumes m's pending bell and scrolls. Empty when nothing changed.
void render_frame(ScreenModel& m, ShownGrid& s, Frame& f);

// For tests: a row's text (unknown cells as blanks, a wide character once,
// trailing blanks dropped).
std::string model_row_text(const ScreenModel& m, int row);

#endif  // TWINFOLD_PLATFORM_SCREEN_GRID_H_
