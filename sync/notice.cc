/*
 * Puts a notice on the screen in two parts, the second starting on a row of its own, and first
 * writes it as one line to descriptor 2 when terminal_is_stream(2) is false.
 */
#include "sync/notice.h"

#include "screen/quote.h"
#include "screen/screen.h"
#include "screen/terminal.h"
#include "sync/screens_fit.h"

void tell_path_notice(std::string_view head, std::string_view path, std::string_view tail,
                      std::string_view more, int row, int col, int rows) {
  if (!terminal_is_stream(2)) {
    stream_write(2, "twinfold: ");
    stream_write(2, head);
    stream_write(2, "'");
    stream_note(2, write_quoted(2, path));
    stream_write(2, "'");
    stream_write(2, tail);
    stream_write(2, "; ");
    stream_write(2, more);
    stream_write(2, "\n");
  }
  locate(row, col);
  screen_print(head);
  const std::string_view mark = cut_mark();
  const TextEnd at = text_end(head, screen_columns(), {0, col});
  // The head's rows come off the allowance: with rows 3 and at.rows 1, 2 are left for path and
  // tail.
  const int left = rows - at.rows;
  print_fitted(fit_text(path, at.col, screen_columns(), {left, 1}, mark, tail), mark);
  screen_print(tail);
  locate(cursor_row() + 1, col);
  screen_print(more);
}

void tell_notice(std::string_view text, std::string_view more, int row, int col) {
  if (!terminal_is_stream(2)) {
    stream_write(2, "twinfold: ");
    stream_write(2, text);
    stream_write(2, "; ");
    stream_write(2, more);
    stream_write(2, "\n");
  }
  locate(row, col);
  screen_print(text);
  // Counted from the cursor, not from row, since a text that wrapped ends further down.
  locate(cursor_row() + 1, col);
  screen_print(more);
}
