// Outside text kept to a number of screen rows: a path or a control file's
// name too long for its place is cut in its middle, its start and its file
// name kept, with a mark where it was cut, so that it never scrolls the screen.
#ifndef TWINFOLD_SYNC_SCREENS_FIT_H_
#define TWINFOLD_SYNC_SCREENS_FIT_H_

#include <string_view>

// Where the cursor stands: rows below the row a print began on, and column.
struct TextEnd {
  int rows;
  int col;
};
// Where printing text as outside input, in one call, from at on a grid of
// cols columns leaves the cursor, under the screen's rules: cells counted,
// not bytes (a wide character two, a stand-in one, a joined combining mark
// none), a wide character never split across rows, the wrap at once.
TextEnd text_end(std::string_view text, int cols, TextEnd at);
// The rows text takes printed from column 1 and followed by a line end.
int text_rows(std::string_view text, int cols);

// Text to print as head, then (when cut) the mark and tail; uncut, head is
// the whole text.
struct FittedText {
  std::string_view head;
  std::string_view tail;
  bool cut = false;
};
// text printed from column col of a grid of cols columns, then after,
// leaves the cursor at limit or before it: {rows, 1} keeps the text to rows
// rows, {rows - 1, cols} leaves the last cell of them free as well. When the
// whole text would pass it, its end (the file name from the last '/', or
// the end of it that fills half the room) and as much of its start as fits
// are kept, with mark between them.
FittedText fit_text(std::string_view text, int col, int cols, TextEnd limit, std::string_view mark,
                    std::string_view after = {});
// The mark of a cut: "…", or "..." where the terminal is not UTF-8.
std::string_view cut_mark();
// Prints a fitted text at the cursor; returns the cells written.
int print_fitted(const FittedText& text, std::string_view mark);

#endif  // TWINFOLD_SYNC_SCREENS_FIT_H_
