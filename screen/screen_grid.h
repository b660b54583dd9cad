// The screen as a grid of cells in memory and the rules by which text lands
// on it: wrap, scroll, wide characters and combining marks. Nothing here
// touches a terminal.
#ifndef TWINFOLD_SCREEN_SCREEN_GRID_H_
#define TWINFOLD_SCREEN_SCREEN_GRID_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "screen/text_cells.h"

constexpr int kMaxRows = 256;
constexpr int kMaxCols = 512;
constexpr int kDefaultRows = 25;
constexpr int kDefaultCols = 80;
// The smallest terminal the screens fit: they use rows 1 to 24 only (the
// PC's row 25 stays blank), so 80x24, the default of most terminal
// emulators, shows every screen. The grid is never smaller.
constexpr int kMinRows = 24;
constexpr int kMinCols = 80;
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

// A blank in attribute attr.
constexpr Cell blank_cell(unsigned char attr) {
  return Cell{{' '}, 1, attr, CellPart::kWhole};
}
// Whether a cell shows nothing: a blank, an unknown cell or a right half.
constexpr bool cell_blank(const Cell& c) {
  return c.len == 0 || (c.len == 1 && c.glyph[0] == ' ');
}

struct ScreenModel {
  int rows;
  int cols;
  int row;  // cursor, from 1
  int col;
  unsigned char attr;  // the text attribute screen_print writes with
  bool bell;           // a bell the next frame must sound
  int scrolls;         // scrolls since the last frame, at most rows
  // Per row, the last column that may hold anything but a blank (0: none),
  // so that a wipe touches only the cells that text has reached.
  int ink[kMaxRows];
  Cell cells[kMaxRows][kMaxCols];
};

// Sizes the grid (clamped to 1..kMax*), every cell unknown, cursor at 1,1.
void model_reset(ScreenModel& m, int rows, int cols);
// Gives the grid a new size (clamped as above), keeping the cells both sizes
// share; new cells are unknown, a wide character cut by the new right edge
// becomes a blank, and the cursor is clamped into the grid.
void model_resize(ScreenModel& m, int rows, int cols);
// Blanks the first min(kClsRows, rows) rows, keeping attributes; cursor to 1,1.
void model_cls(ScreenModel& m);
// Moves the cursor; a position outside the grid is clamped into it.
void model_locate(ScreenModel& m, int row, int col);
// Writes text at the cursor under the rules of bell, backspace, line feed,
// carriage return, wrap and scroll. A wide character that would start in the
// last column puts a blank there and starts on the next row. A combining mark
// joins the base character this call wrote just before it on the same row;
// any other mark, and a third mark on one base, is a stand-in.
// Returns the number of characters written counted in cells, as "%-79s"
// pads them: a control or a narrow character 1, a wide character 2, a
// combining mark 0, the blank put before a wide character 1.
int model_print(ScreenModel& m, std::string_view text, TextKind kind = TextKind::kProgram);
// Outside text, then blanks until width cells have been written; the rest
// of the row it ends on is blanked too, without moving the cursor, so that
// nothing an earlier, longer text left there stays.
int model_print_padded(ScreenModel& m, std::string_view text, int width);
// Blanks from the cursor to the end of row last (nothing when the cursor is
// below it); the cursor stays.
void model_clear_to(ScreenModel& m, int last);
// The standard streams' path: a line feed is carriage return and line feed,
// and the cells written keep their attributes.
void model_console(ScreenModel& m, std::string_view text, TextKind kind = TextKind::kProgram);

// The mark in the last cell of a line that model_console_within cut.
constexpr std::string_view kCutMark = "\xe2\x80\xa6";  // U+2026, the ellipsis
// model_console for outside text that keeps to the rows up to last_row, which
// lies above the bottom row (otherwise the text goes unbounded): a character
// that would pass the last cell of last_row is not written, and that cell
// shows kCutMark instead. The cursor is then below last_row, so that more
// text for the same line is cut too.
void model_console_within(ScreenModel& m, std::string_view text, int last_row);

// Puts cell at col of a row of cols cells, and a right half after it when it
// is a wide character's left half. The rest of any wide character it lands on
// becomes a blank, as on a terminal.
void write_cell(Cell* line, int cols, int col, const Cell& cell);

// Whether a row shows nothing but blanks (unknown cells count as blanks).
bool model_row_blank(const ScreenModel& m, int row);

// For tests: a row's text (unknown cells as blanks, a wide character once,
// trailing blanks dropped).
std::string model_row_text(const ScreenModel& m, int row);

#endif  // TWINFOLD_SCREEN_SCREEN_GRID_H_
