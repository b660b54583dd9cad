// The screen as a grid of cells in memory, the rules by which text lands on
// it, and the frames that bring a terminal up to date with it. Nothing here
// touches a terminal: the frame is a byte buffer the caller sends.
#ifndef TWINFOLD_PLATFORM_SCREEN_MODEL_H_
#define TWINFOLD_PLATFORM_SCREEN_MODEL_H_

#include <cstddef>
#include <string>
#include <string_view>

constexpr int kMaxRows = 256;
constexpr int kMaxCols = 512;
constexpr int kDefaultRows = 25;
constexpr int kDefaultCols = 80;
constexpr int kClsRows = 25;  // cls clears this many rows, never more
constexpr unsigned char kTextAttribute = 0x07;

// One cell: the UTF-8 bytes of the character it shows and its attribute.
// len 0 means unknown: whatever the terminal showed before the program began.
struct Cell {
  char glyph[4];
  unsigned char len;
  unsigned char attr;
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
// carriage return, wrap and scroll. Returns the number of characters written.
int model_print(ScreenModel& m, std::string_view text, TextKind kind = TextKind::kProgram);
// Outside text, then blanks until width characters have been written.
int model_print_padded(ScreenModel& m, std::string_view text, int width);
// The standard streams' path: a line feed is carriage return and line feed,
// and the cells written keep their attributes.
void model_console(ScreenModel& m, std::string_view text, TextKind kind = TextKind::kProgram);

// One character of text: an interpreted control (7, 8, 10, 13) or the glyph
// of one cell. Control bytes, C1 controls, invalid UTF-8 (each byte) and
// characters not one column wide become visible stand-ins.
struct TextChar {
  int control;  // 7, 8, 10 or 13, else -1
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
// Every cell may need a placement and four glyph bytes; a scroll needs a
// region, a placement and a line feed per row; then the cursor and a bell.
constexpr size_t kFrameCap =
    size_t{kMaxRows} * kMaxCols * (kCsiMax + 4) + 3 * kCsiMax + kMaxRows + kCsiMax + 1;

struct Frame {
  size_t len;
  bool overflow;  // bytes were dropped for want of room; the bound above rules it out
  char bytes[kFrameCap];
};

void shown_reset(ShownGrid& s, int term_rows);
// Builds into f the bytes that take the terminal from s to m and updates s;
// consumes m's pending bell and scrolls. Empty when nothing changed.
void render_frame(ScreenModel& m, ShownGrid& s, Frame& f);

// For tests: the program's own screen model, and a row's text (unknown cells
// as blanks, trailing blanks dropped).
const ScreenModel& screen_model_for_test();
std::string model_row_text(const ScreenModel& m, int row);

#endif  // TWINFOLD_PLATFORM_SCREEN_MODEL_H_
