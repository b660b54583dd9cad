#include "platform/screen_grid.h"

#include <locale.h>
#include <wchar.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr char32_t kControlPictures = 0x2400;  // U+2400 + code shows a C0 control
constexpr char32_t kDeletePicture = 0x2421;
constexpr char32_t kReplacement = 0xFFFD;  // stands in for everything else not shown

// The columns the terminal gives cp (0 for a combining mark, -1 for none),
// by the C library's table under a UTF-8 locale whatever the program's own
// locale is.
int char_width(char32_t cp) {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  if (utf8 == locale_t{}) {
    // No UTF-8 locale: only the Latin, Greek and Cyrillic letters and their accents.
    if ((cp >= 0x300 && cp < 0x370) || (cp >= 0x483 && cp < 0x48A)) return 0;
    return cp >= 0xA0 && cp < 0x530 ? 1 : -1;
  }
  const locale_t old = uselocale(utf8);
  const int width = wcwidth(static_cast<wchar_t>(cp));
  uselocale(old);
  return width;
}

// The zero-width format characters: invisible, and the bidirectional ones
// reorder the text around them, so they are shown as stand-ins, never joined
// to a character as marks are.
constexpr struct {
  char32_t first, last;
} kFormatChars[] = {
    {0x061C, 0x061C},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
    {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

bool format_char(char32_t cp) {
  return std::any_of(std::begin(kFormatChars), std::end(kFormatChars),
                     [cp](const auto& r) { return cp >= r.first && cp <= r.last; });
}

TextChar glyph_char(char32_t cp, int width, bool base) {
  TextChar t{-1, width, base, {}, 0};
  if (cp < 0x80) {
    t.glyph[0] = static_cast<char>(cp);
    t.len = 1;
  } else if (cp < 0x800) {
    t.glyph[0] = static_cast<char>(0xC0 | (cp >> 6));
    t.glyph[1] = static_cast<char>(0x80 | (cp & 0x3F));
    t.len = 2;
  } else if (cp < 0x10000) {
    t.glyph[0] = static_cast<char>(0xE0 | (cp >> 12));
    t.glyph[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    t.glyph[2] = static_cast<char>(0x80 | (cp & 0x3F));
    t.len = 3;
  } else {
    t.glyph[0] = static_cast<char>(0xF0 | (cp >> 18));
    t.glyph[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    t.glyph[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    t.glyph[3] = static_cast<char>(0x80 | (cp & 0x3F));
    t.len = 4;
  }
  return t;
}

TextChar stand_in(char32_t cp) {
  return glyph_char(cp, 1, false);
}

constexpr TextChar kBlank{-1, 1, true, {' '}, 1};

// Decodes one well-formed UTF-8 sequence at text[pos]; 0 bytes when there is none.
size_t decode_utf8(std::string_view text, size_t pos, char32_t* cp) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[pos + i]); };
  const unsigned char lead = byte(0);
  size_t len = 0;
  unsigned char lo = 0x80;  // bounds of the second byte exclude overlongs and surrogates
  unsigned char hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (text.size() - pos < len) return 0;
  if (byte(1) < lo || byte(1) > hi) return 0;
  char32_t value = lead & (0x7F >> len);
  for (size_t i = 1; i < len; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(i) & 0x3F);
  }
  *cp = value;
  return len;
}

bool same_cell(const Cell& a, const Cell& b) {
  return a.part == b.part && a.len == b.len && std::memcmp(a.glyph, b.glyph, a.len) == 0;
}

// Puts cell at col of a row of cols cells, and a right half after it when it
// is a wide character's left half. The rest of any wide character it lands on
// becomes a blank, as on a terminal.
void write_cell(Cell* line, int cols, int col, const Cell& cell) {
  const bool wide = cell.part == CellPart::kWideLeft;
  for (int c = col; c <= col + (wide ? 1 : 0); ++c) {
    if (line[c - 1].part == CellPart::kWideLeft && c < cols)
      line[c] = {{' '}, 1, line[c].attr, CellPart::kWhole};
    if (line[c - 1].part == CellPart::kWideRight && c > 1) {
      line[c - 2] = {{' '}, 1, line[c - 2].attr, CellPart::kWhole};
    }
  }
  line[col - 1] = cell;
  if (wide) line[col] = {{}, 0, cell.attr, CellPart::kWideRight};
}

void scroll_up(ScreenModel& m) {
  std::memmove(&m.cells[0], &m.cells[1], sizeof(m.cells[0]) * (m.rows - 1));
  for (int c = 0; c < m.cols; ++c)
    m.cells[m.rows - 1][c] = Cell{{' '}, 1, m.attr, CellPart::kWhole};
  m.scrolls = std::min(m.scrolls + 1, m.rows);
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
    t = stand_in(kReplacement);
  }
  if (t.width == 2 && m.cols < 2) t = stand_in(kReplacement);
  int written = 0;
  if (t.width == 2 && m.col == m.cols) {  // a wide character never straddles two rows
    put_glyph(m, kBlank, keep_attr);
    written = 1;
  }
  joint = t.base ? Joint{m.row, m.col, t.width, 0} : Joint{};
  put_glyph(m, t, keep_attr);
  return written + t.width;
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
    for (int c = 0; c < m.cols; ++c) s.cells[r][c] = Cell{{' '}, 1, 0, CellPart::kWhole};
  }
  s.row = 0;  // the region reset homes the cursor
  m.scrolls = 0;
}

}  // namespace

TextChar next_text_char(std::string_view text, size_t* pos, TextKind kind) {
  const auto b = static_cast<unsigned char>(text[*pos]);
  if (b < 0x80) {
    ++*pos;
    const bool interpreted = b == 7 || b == 8 || b == 10 || b == 13;
    if (interpreted && kind == TextKind::kProgram) return TextChar{b, 0, false, {}, 0};
    if (b < 0x20) return stand_in(kControlPictures + b);
    if (b == 0x7F) return stand_in(kDeletePicture);
    return glyph_char(b, 1, true);
  }
  char32_t cp = 0;
  const size_t len = decode_utf8(text, *pos, &cp);
  if (len == 0) {
    ++*pos;  // each byte of a broken sequence is a cell of its own
    return stand_in(kReplacement);
  }
  *pos += len;
  const int width = cp >= 0xA0 ? char_width(cp) : -1;  // C1 controls have none
  if (width == 1 || width == 2) return glyph_char(cp, width, true);
  if (width == 0 && !format_char(cp)) return glyph_char(cp, 0, false);
  return stand_in(kReplacement);
}

void model_reset(ScreenModel& m, int rows, int cols) {
  m.rows = std::clamp(rows, 1, kMaxRows);
  m.cols = std::clamp(cols, 1, kMaxCols);
  m.row = 1;
  m.col = 1;
  m.attr = kTextAttribute;
  m.bell = false;
  m.scrolls = 0;
  // Only the rows in use: the rest of the grid is never read, and stays untouched memory.
  for (int r = 0; r < m.rows; ++r) {
    std::fill(std::begin(m.cells[r]), std::end(m.cells[r]), Cell{{}, 0, m.attr, CellPart::kWhole});
  }
}

void model_cls(ScreenModel& m) {
  for (int r = 0; r < std::min(kClsRows, m.rows); ++r) {
    for (int c = 0; c < m.cols; ++c) {
      Cell& cell = m.cells[r][c];
      cell.glyph[0] = ' ';
      cell.len = 1;
      cell.part = CellPart::kWhole;
    }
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
  const Cell blank{{' '}, 1, m.attr, CellPart::kWhole};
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
  return written;
}

void model_console(ScreenModel& m, std::string_view text, TextKind kind) {
  Joint joint;
  for (size_t pos = 0; pos < text.size();) {
    const TextChar t = next_text_char(text, &pos, kind);
    if (t.control == 10) put_char(m, TextChar{13, 0, false, {}, 0}, true, joint);
    put_char(m, t, true, joint);
  }
}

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
    if (cell.len != 1 || cell.glyph[0] != ' ') kept = text.size();
  }
  text.resize(kept);
  return text;
}
