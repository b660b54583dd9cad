#include "screen/screen_render.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string_view>

namespace {

bool same_cell(const Cell& a, const Cell& b) {
  return a.part == b.part && a.len == b.len && std::memcmp(a.glyph, b.glyph, a.len) == 0;
}

void append(Frame& f, std::string_view bytes) {
  if (bytes.size() > kFrameCap - f.len) {
    f.overflow = true;
    return;
  }
  std::memcpy(f.bytes + f.len, bytes.data(), bytes.size());
  f.len += bytes.size();
}

// ESC [ a ; b final, or ESC [ final when both are 0.
void append_csi(Frame& f, int a, int b, char final) {
  char csi[kCsiMax + 1];
  size_t n = 0;
  csi[n++] = '\x1b';
  csi[n++] = '[';
  for (const int v : {a, b}) {
    if (v == 0) break;
    if (n > 2) csi[n++] = ';';
    char digits[4];
    int k = 0;
    for (int x = v; x > 0; x /= 10) digits[k++] = static_cast<char>('0' + x % 10);
    while (k > 0) csi[n++] = digits[--k];
  }
  csi[n++] = final;
  append(f, {csi, n});
}

// Makes the terminal scroll as the model did, and the shown grid with it.
void render_scrolls(ScreenModel& m, ShownGrid& s, Frame& f) {
  const bool region = s.term_rows > m.rows;  // the grid stops short of the terminal's last row
  if (region) append_csi(f, 1, m.rows, 'r');
  append_csi(f, m.rows, 1, 'H');
  for (int i = 0; i < m.scrolls; ++i) append(f, "\n");
  if (region) append_csi(f, 0, 0, 'r');
  const int keep = m.rows - m.scrolls;
  std::memmove(&s.cells[0], &s.cells[m.scrolls], sizeof(s.cells[0]) * keep);
  for (int r = keep; r < m.rows; ++r) {
    for (int c = 0; c < m.cols; ++c) s.cells[r][c] = blank_cell(0);
  }
  s.row = 0;  // the region reset homes the cursor
  m.scrolls = 0;
}

void append_fresh_start(Frame& f, FreshStart start, int term_rows) {
  if (start == FreshStart::kNone) return;
  const int rows = std::clamp(term_rows, 1, kMaxRows);
  if (start == FreshStart::kPush) {
    append_csi(f, rows, 1, 'H');
    for (int i = 0; i < rows; ++i) append(f, "\n");
  } else {
    // Row by row: a terminal may keep a screen cleared at once in its scrollback.
    for (int r = 1; r <= rows; ++r) {
      append_csi(f, r, 1, 'H');
      append_csi(f, 2, 0, 'K');
    }
  }
  if (term_rows > kMaxRows) append(f, "\x1b[2J");  // rows beyond a frame's room
}

// The cells of m that differ from s, the bell and the cursor, after whatever f holds.
void append_changes(ScreenModel& m, ShownGrid& s, Frame& f) {
  int at_row = s.row;  // where the terminal's cursor is as the frame goes on; 0 unknown
  int at_col = s.col;
  for (int r = 1; r <= m.rows; ++r) {
    for (int c = 1; c <= m.cols; ++c) {
      const Cell& want = m.cells[r - 1][c - 1];
      // Unknown cells are left alone; a right half goes out with its left half.
      if ((want.len == 0 && want.part == CellPart::kWhole) || want.part == CellPart::kWideRight ||
          same_cell(want, s.cells[r - 1][c - 1])) {
        continue;
      }
      if (at_row != r || at_col != c) append_csi(f, r, c, 'H');
      append(f, {want.glyph, want.len});
      write_cell(s.cells[r - 1], m.cols, c, want);
      // The last column leaves the terminal waiting to wrap, and the terminal's
      // width of a non-ASCII character may differ from ours: place again.
      const bool sure = c < m.cols && want.len == 1;
      at_row = sure ? r : 0;
      at_col = sure ? c + 1 : 0;
    }
  }
  if (m.bell) append(f, "\a");
  m.bell = false;
  if (at_row != m.row || at_col != m.col) append_csi(f, m.row, m.col, 'H');
  s.row = m.row;
  s.col = m.col;
}

}  // namespace

void shown_reset(ShownGrid& s, int term_rows) {
  s.term_rows = term_rows;
  s.row = 0;
  s.col = 0;
  // Only the rows the terminal has: the rest is never read, and stays untouched memory.
  for (int r = 0; r < std::clamp(term_rows, 1, kMaxRows); ++r) {
    std::fill(std::begin(s.cells[r]), std::end(s.cells[r]), Cell{});
  }
}

void render_frame(ScreenModel& m, ShownGrid& s, Frame& f) {
  f.len = 0;
  f.overflow = false;
  if (m.scrolls > 0) render_scrolls(m, s, f);
  append_changes(m, s, f);
}

void render_whole(ScreenModel& m, ShownGrid& s, int term_rows, FreshStart start, Frame& f) {
  f.len = 0;
  f.overflow = false;
  append_fresh_start(f, start, term_rows);
  s.term_rows = term_rows;
  s.row = 0;
  s.col = 0;
  if (start != FreshStart::kNone) {
    for (int r = 0; r < std::clamp(term_rows, 1, kMaxRows); ++r) {
      std::fill(std::begin(s.cells[r]), std::end(s.cells[r]), blank_cell(0));
    }
  }
  m.scrolls = 0;
  append_changes(m, s, f);
}

void render_notice(std::string_view text, int term_rows, int cols, FreshStart start, Frame& f) {
  f.len = 0;
  f.overflow = false;
  append_fresh_start(f, start, term_rows);
  append(f, "\x1b[H");
  const size_t width = static_cast<size_t>(std::max(cols, 1));
  while (!text.empty()) {
    size_t take = std::min(width, text.size());
    if (take < text.size()) {
      const size_t blank = text.rfind(' ', take);  // the blank may end the line exactly
      if (blank != std::string_view::npos && blank > 0) take = blank;
    }
    append(f, text.substr(0, take));
    text.remove_prefix(take);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    if (!text.empty()) append(f, "\r\n");
  }
}

void render_plain_rows(const ScreenModel& m, int first, int last, int term_rows, FreshStart start,
                       std::string_view line_end, Frame& f) {
  f.len = 0;
  f.overflow = false;
  append_fresh_start(f, start, term_rows);
  if (start != FreshStart::kNone) append(f, "\x1b[H");
  for (int r = std::max(first, 1); r <= std::min(last, m.rows); ++r) {
    const Cell* line = m.cells[r - 1];
    int from = 0;
    int to = m.cols;
    while (from < to && cell_blank(line[from])) ++from;
    while (to > from && cell_blank(line[to - 1])) --to;
    if (from == to) continue;
    for (int c = from; c < to; ++c) {
      if (line[c].part == CellPart::kWideRight) continue;
      append(f, line[c].len == 0 ? std::string_view(" ")
                                 : std::string_view(line[c].glyph, line[c].len));
    }
    append(f, line_end);
  }
}
