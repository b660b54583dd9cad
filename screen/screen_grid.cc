#include "screen/screen_grid.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

// The blank put before a wide character that would start in the last column,
// and the padding of a padded print.
constexpr TextChar kBlank{-1, 1, true, {' '}, 1};

constexpr Cell unknown_cell(unsigned char attr) {
  return Cell{{}, 0, attr, CellPart::kWhole};
}

void scroll_up(ScreenModel& m) {
  std::memmove(&m.cells[0], &m.cells[1], sizeof(m.cells[0]) * (m.rows - 1));
  std::memmove(&m.ink[0], &m.ink[1], sizeof(m.ink[0]) * (m.rows - 1));
  for (int c = 0; c < m.cols; ++c) m.cells[m.rows - 1][c] = blank_cell(m.attr);
  m.ink[m.rows - 1] = 0;
  m.scrolls = std::min(m.scrolls + 1, m.rows);
}

// Blanks row from col to the last inked column; a wide character cut at col
// loses its other half too.
void blank_from(ScreenModel& m, int row, int col) {
  int& ink = m.ink[row - 1];
  if (col > ink) return;
  Cell* line = m.cells[row - 1];
  const Cell blank = blank_cell(m.attr);
  write_cell(line, m.cols, col, blank);
  for (int c = col + 1; c <= ink; ++c) line[c - 1] = blank;
  ink = col - 1;
}

// The wrap after the last column and the scroll after the last row, at once.
void settle_cursor(ScreenModel& m) {
  if (m.col > m.cols) {
    m.col = 1;
    ++m.row;
  }
  if (m.row > m.rows) {
    scroll_up(m);
    m.row = m.rows;
  }
}

// The cell a combining mark may join within one print call: the base
// character written last, while the cursor stands just after it. col 0: none.
struct Joint {
  int row = 0;
  int col = 0;
  int width = 0;
  int marks = 0;
};

// A glyph of t.width columns at the cursor, which then moves past it.
void put_glyph(ScreenModel& m, const TextChar& t, bool keep_attr) {
  Cell* line = m.cells[m.row - 1];
  Cell cell{{},
            t.len,
            keep_attr ? line[m.col - 1].attr : m.attr,
            t.width == 2 ? CellPart::kWideLeft : CellPart::kWhole};
  std::memcpy(cell.glyph, t.glyph, t.len);
  write_cell(line, m.cols, m.col, cell);
  m.ink[m.row - 1] = std::max(m.ink[m.row - 1], m.col + t.width - 1);
  m.col += t.width;
  settle_cursor(m);
}

// One character under the screen rules; keep_attr is the standard streams'
// way. Returns the cells it counts for (see model_print).
int put_char(ScreenModel& m, TextChar t, bool keep_attr, Joint& joint) {
  if (t.control >= 0) {
    if (t.control == 7) m.bell = true;
    if (t.control == 8 && m.col > 1) --m.col;
    if (t.control == 10) ++m.row;
    if (t.control == 13) m.col = 1;
    settle_cursor(m);
    joint = Joint{};
    return 1;
  }
  if (t.width == 0) {
    const bool joins = joint.col > 0 && joint.row == m.row && joint.col + joint.width == m.col;
    if (joins && joint.marks < kMaxMarks) {
      Cell& cell = m.cells[joint.row - 1][joint.col - 1];
      std::memcpy(cell.glyph + cell.len, t.glyph, t.len);  // a base and two marks fit
      cell.len += t.len;
      ++joint.marks;
      return 0;
    }
    t = replacement_char();
  }
  if (t.width == 2 && m.cols < 2) t = replacement_char();
  int written = 0;
  if (t.width == 2 && m.col == m.cols) {  // a wide character never straddles two rows
    put_glyph(m, kBlank, keep_attr);
    written = 1;
  }
  joint = t.base ? Joint{m.row, m.col, t.width, 0} : Joint{};
  put_glyph(m, t, keep_attr);
  return written + t.width;
}

}  // namespace

void write_cell(Cell* line, int cols, int col, const Cell& cell) {
  const bool wide = cell.part == CellPart::kWideLeft;
  for (int c = col; c <= col + (wide ? 1 : 0); ++c) {
    if (line[c - 1].part == CellPart::kWideLeft && c < cols) line[c] = blank_cell(line[c].attr);
    if (line[c - 1].part == CellPart::kWideRight && c > 1) {
      line[c - 2] = blank_cell(line[c - 2].attr);
    }
  }
  line[col - 1] = cell;
  if (wide) line[col] = {{}, 0, cell.attr, CellPart::kWideRight};
}

void model_reset(ScreenModel& m, int rows, int cols) {
  m.rows = std::clamp(rows, 1, kMaxRows);
  m.cols = std::clamp(cols, 1, kMaxCols);
  m.row = 1;
  m.col = 1;
  m.attr = kTextAttribute;
  m.bell = false;
  m.scrolls = 0;
  std::fill(std::begin(m.ink), std::end(m.ink), 0);
  // Only the rows in use: the rest of the grid is never read, and stays untouched memory.
  for (int r = 0; r < m.rows; ++r) {
    std::fill(std::begin(m.cells[r]), std::end(m.cells[r]), unknown_cell(m.attr));
  }
}

void model_resize(ScreenModel& m, int rows, int cols) {
  rows = std::clamp(rows, 1, kMaxRows);
  cols = std::clamp(cols, 1, kMaxCols);
  for (int r = 0; r < rows; ++r) {
    Cell* line = m.cells[r];
    // Cells outside the old grid may hold whatever an earlier size left there.
    const int kept = r < m.rows ? std::min(m.cols, cols) : 0;
    std::fill(line + kept, line + cols, unknown_cell(m.attr));
    if (kept == cols && line[cols - 1].part == CellPart::kWideLeft) {
      line[cols - 1] = blank_cell(line[cols - 1].attr);
    }
    m.ink[r] = std::min(r < m.rows ? m.ink[r] : 0, kept);
  }
  m.rows = rows;
  m.cols = cols;
  m.row = std::min(m.row, rows);
  m.col = std::min(m.col, cols);
  m.scrolls = std::min(m.scrolls, rows);
}

void model_cls(ScreenModel& m) {
  for (int r = 0; r < std::min(kClsRows, m.rows); ++r) {
    for (int c = 0; c < m.cols; ++c) {
      Cell& cell = m.cells[r][c];
      cell.glyph[0] = ' ';
      cell.len = 1;
      cell.part = CellPart::kWhole;
    }
    m.ink[r] = 0;
  }
  m.row = 1;
  m.col = 1;
}

void model_locate(ScreenModel& m, int row, int col) {
  m.row = std::clamp(row, 1, m.rows);
  m.col = std::clamp(col, 1, m.cols);
}

int model_print(ScreenModel& m, std::string_view text, TextKind kind) {
  Joint joint;
  int written = 0;
  for (size_t pos = 0; pos < text.size();)
    written += put_char(m, next_text_char(text, &pos, kind), false, joint);
  return written;
}

int model_print_padded(ScreenModel& m, std::string_view text, int width) {
  int written = model_print(m, text, TextKind::kOutside);
  const Cell blank = blank_cell(m.attr);
  for (Joint none; written < width; ++written) {
    // The fill of every progress row: a blank over a whole cell changes no
    // neighbour, so it is put straight in; half a wide character goes the long way.
    Cell& cell = m.cells[m.row - 1][m.col - 1];
    if (cell.part != CellPart::kWhole) {
      put_char(m, kBlank, false, none);
      continue;
    }
    cell = blank;
    ++m.col;
    settle_cursor(m);
  }
  blank_from(m, m.row, m.col);
  return written;
}

void model_clear_to(ScreenModel& m, int last) {
  for (int r = m.row; r <= std::min(last, m.rows); ++r) blank_from(m, r, r == m.row ? m.col : 1);
}

void model_console(ScreenModel& m, std::string_view text, TextKind kind) {
  Joint joint;
  for (size_t pos = 0; pos < text.size();) {
    const TextChar t = next_text_char(text, &pos, kind);
    if (t.control == 10) put_char(m, TextChar{13, 0, false, {}, 0}, true, joint);
    put_char(m, t, true, joint);
  }
}

void model_console_within(ScreenModel& m, std::string_view text, int last_row) {
  if (last_row >= m.rows) {
    model_console(m, text, TextKind::kOutside);
    return;
  }
  Joint joint;
  for (size_t pos = 0; pos < text.size();) {
    const TextChar t = next_text_char(text, &pos, TextKind::kOutside);
    const int end_col = m.col + std::max(t.width, 1) - 1;
    if (m.row > last_row || (m.row == last_row && end_col > m.cols)) {
      // Decoded as any text is, so that a terminal that is not UTF-8 gets its stand-in.
      size_t at = 0;
      const TextChar mark = next_text_char(kCutMark, &at, TextKind::kProgram);
      model_locate(m, last_row, m.cols);
      Joint none;
      put_char(m, mark, true, none);  // the cursor wraps below last_row
      return;
    }
    put_char(m, t, true, joint);
  }
}

bool model_row_blank(const ScreenModel& m, int row) {
  const Cell* line = m.cells[row - 1];
  for (int c = 0; c < std::min(m.ink[row - 1], m.cols); ++c) {
    if (!cell_blank(line[c])) return false;
  }
  return true;
}

std::string model_row_text(const ScreenModel& m, int row) {
  std::string text;
  size_t kept = 0;
  for (int c = 0; c < m.cols; ++c) {
    const Cell& cell = m.cells[row - 1][c];
    if (cell.part == CellPart::kWideRight) continue;
    if (cell.len == 0) {
      text += ' ';
      continue;
    }
    text.append(cell.glyph, cell.len);
    if (!cell_blank(cell)) kept = text.size();
  }
  text.resize(kept);
  return text;
}
