// The frames that bring a terminal up to date with a screen grid: each is
// built from the difference between the grid and what the terminal already
// shows. Nothing here touches a terminal: the frame is a byte buffer the
// caller sends.
#ifndef TWINFOLD_PLATFORM_SCREEN_RENDER_H_
#define TWINFOLD_PLATFORM_SCREEN_RENDER_H_

#include <cstddef>

#include "platform/screen_grid.h"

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

// The bytes of one frame.
struct Frame {
  size_t len;
  bool overflow;  // bytes were dropped for want of room; the bound above rules it out
  char bytes[kFrameCap];
};

// The terminal as the program finds it: term_rows rows, every cell and the
// cursor unknown.
void shown_reset(ShownGrid& s, int term_rows);
// Builds into f the bytes that take the terminal from s to m and updates s;
// consumes m's pending bell and scrolls. Empty when nothing changed.
void render_frame(ScreenModel& m, ShownGrid& s, Frame& f);

#endif  // TWINFOLD_PLATFORM_SCREEN_RENDER_H_
