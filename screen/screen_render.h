// The frames that bring a terminal up to date with a screen grid: each is
// built from the difference between the grid and what the terminal already
// shows. Nothing here touches a terminal: the frame is a byte buffer the
// caller sends.
#ifndef TWINFOLD_SCREEN_SCREEN_RENDER_H_
#define TWINFOLD_SCREEN_SCREEN_RENDER_H_

#include <cstddef>
#include <string_view>

#include "screen/screen_grid.h"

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
// a placement and a line feed per row, and a fresh start a placement and an
// erase per row, or a line feed per row, and a clear; then the cursor and a bell.
constexpr size_t kFrameCap = size_t{kMaxRows} * kMaxCols * (kCsiMax + kGlyphMax) +
                             size_t{kMaxRows} * 2 * kCsiMax + 4 * kCsiMax + kMaxRows + 1;

// The bytes of one frame.
struct Frame {
  size_t len;
  bool overflow;  // bytes were dropped for want of room; the bound above rules it out
  char bytes[kFrameCap];
};

// How a frame that does not build on the last one begins: the terminal as it
// is, cleared row by row (so that it keeps no copy of the old screen in its
// scrollback), or with every row it shows pushed into its scrollback by line
// feeds on its bottom row (what the shell showed before stays there).
enum class FreshStart { kNone, kClear, kPush };

// The terminal as the program finds it: term_rows rows, every cell and the
// cursor unknown.
void shown_reset(ShownGrid& s, int term_rows);
// Builds into f the bytes that take the terminal from s to m and updates s;
// consumes m's pending bell and scrolls. Empty when nothing changed.
void render_frame(ScreenModel& m, ShownGrid& s, Frame& f);
// The whole screen on a terminal of term_rows rows: the fresh start, then
// every known cell of m and the cursor; s becomes what the terminal then
// shows. m's pending scrolls are dropped (nothing is left on the terminal to
// move); its bell is sounded.
void render_whole(ScreenModel& m, ShownGrid& s, int term_rows, FreshStart start, Frame& f);
// In place of the screen, on a terminal of term_rows by cols: the fresh
// start, then text from the top left, broken at blanks into lines of at most
// cols characters.
void render_notice(std::string_view text, int term_rows, int cols, FreshStart start, Frame& f);
// The fresh start, then rows first..last of m that hold text, each without
// its leading and trailing blanks and ended by line_end: no control byte but
// those of start and line_end.
void render_plain_rows(const ScreenModel& m, int first, int last, int term_rows, FreshStart start,
                       std::string_view line_end, Frame& f);

#endif  // TWINFOLD_SCREEN_SCREEN_RENDER_H_
