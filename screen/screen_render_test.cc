#include "screen/screen_render.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <wchar.h>

#include <cctype>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "screen/screen_grid.h"

namespace {

// What the terminal holds in the right half of a wide character.
const std::string kRight = "<right half>";

int term_width(char32_t cp) {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  const locale_t old = uselocale(utf8);
  const int width = wcwidth(static_cast<wchar_t>(cp));
  uselocale(old);
  return width;
}

// A terminal that understands only what a frame may hold: cursor placement,
// scroll region, line feed, bell and UTF-8 text with the deferred wrap of a
// real terminal, wide characters that blank the rest of any wide character
// they land on, and combining marks that join the cell before the cursor.
// Any other byte fails the test.
struct MiniTerm {
  int rows, cols;
  std::vector<std::vector<std::string>> cells;
  std::vector<std::vector<std::string>> history;  // rows scrolled off the top, oldest first
  int row = 1, col = 1, top = 1, bottom;
  bool wrap_pending = false;
  int bells = 0;

  MiniTerm(int r, int c) : rows(r), cols(c), cells(r, std::vector<std::string>(c)), bottom(r) {}

  void scroll() {
    if (top == 1) history.push_back(cells[0]);
    cells.erase(cells.begin() + top - 1);
    cells.insert(cells.begin() + bottom - 1, std::vector<std::string>(cols, " "));
  }

  void control_sequence(std::string_view bytes, size_t* i) {
    ASSERT_LT(*i + 1, bytes.size());
    ASSERT_EQ(bytes[*i + 1], '[') << "only CSI sequences may be sent";
    std::vector<int> params{0};
    size_t j = *i + 2;
    for (; j < bytes.size() && (std::isdigit(bytes[j]) || bytes[j] == ';'); ++j) {
      if (bytes[j] == ';') {
        params.push_back(0);
      } else {
        params.back() = params.back() * 10 + (bytes[j] - '0');
      }
    }
    ASSERT_LT(j, bytes.size());
    const auto param = [&](size_t k, int dflt) {
      return k < params.size() && params[k] > 0 ? params[k] : dflt;
    };
    if (bytes[j] == 'H') {
      row = param(0, 1);
      col = param(1, 1);
      ASSERT_LE(row, rows);
      ASSERT_LE(col, cols);
    } else if (bytes[j] == 'r') {
      top = param(0, 1);
      bottom = param(1, rows);
      row = col = 1;
    } else if (bytes[j] == 'J' && params[0] == 2) {
      for (auto& line : cells) line.assign(static_cast<size_t>(cols), " ");
    } else if (bytes[j] == 'K' && params[0] == 2) {
      cells[static_cast<size_t>(row - 1)].assign(static_cast<size_t>(cols), " ");
    } else {
      FAIL() << "unexpected final byte " << bytes[j];
    }
    wrap_pending = false;
    *i = j;
  }

  void text(std::string_view bytes, size_t* i) {
    const auto lead = static_cast<unsigned char>(bytes[*i]);
    const size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    ASSERT_GE(lead, 0x20) << "a control byte";
    ASSERT_NE(lead, 0x7F) << "DEL";
    ASSERT_TRUE(lead < 0x80 || lead >= 0xC2) << "a raw C1 or stray byte";
    ASSERT_LE(*i + len, bytes.size());
    for (size_t k = 1; k < len; ++k) {
      ASSERT_EQ(static_cast<unsigned char>(bytes[*i + k]) & 0xC0, 0x80);
    }
    ASSERT_FALSE(lead == 0xC2 && static_cast<unsigned char>(bytes[*i + 1]) < 0xA0)
        << "a C1 control in UTF-8";
    const std::string_view glyph = bytes.substr(*i, len);
    *i += len - 1;
    char32_t cp = len == 1 ? lead : lead & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (glyph[k] & 0x3F);
    const int width = term_width(cp);
    if (width == 0) {
      int at = wrap_pending ? col : col - 1;
      ASSERT_GE(at, 1) << "a combining mark with no cell before it";
      if (cells[row - 1][at - 1] == kRight) --at;
      cells[row - 1][at - 1] += glyph;
      return;
    }
    ASSERT_TRUE(width == 1 || width == 2)
        << "a glyph without a width: " << std::hex << static_cast<unsigned>(cp);
    if (wrap_pending) {
      wrap_pending = false;
      col = 1;
      if (row == bottom) {
        scroll();
      } else {
        ++row;
      }
    }
    ASSERT_TRUE(width == 1 || col < cols) << "a wide character would straddle two rows";
    std::vector<std::string>& line = cells[row - 1];
    for (int c = col; c < col + width; ++c) {  // the rest of a wide character it lands on
      if (c < cols && line[c] == kRight) line[c] = " ";
      if (c > 1 && line[c - 1] == kRight) line[c - 2] = " ";
    }
    line[col - 1] = std::string(glyph);
    if (width == 2) line[col] = kRight;
    if (col + width > cols) {
      wrap_pending = true;
    } else {
      col += width;
    }
  }

  void feed(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
      const char b = bytes[i];
      if (b == '\x1b') {
        control_sequence(bytes, &i);
      } else if (b == '\n') {
        if (row == bottom) {
          scroll();
        } else {
          ++row;
        }
      } else if (b == '\a') {
        ++bells;
      } else if (b == '\r') {
        col = 1;
        wrap_pending = false;
      } else {
        text(bytes, &i);
      }
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
};

class RenderTest : public ::testing::Test {
 protected:
  void start(int rows, int cols, int term_rows) {
    model_reset(m, rows, cols);
    shown_reset(s, term_rows);
    term = std::make_unique<MiniTerm>(term_rows, cols);
    // What the terminal showed before: row r holds letters that name it.
    for (int r = 0; r < term_rows; ++r) {
      for (auto& cell : term->cells[r]) cell = std::string(1, static_cast<char>('a' + r % 26));
    }
  }

  std::string frame() {
    render_frame(m, s, *f);
    EXPECT_FALSE(f->overflow);
    return std::string(f->bytes, f->len);
  }

  // Draws a frame and checks that the terminal now shows every known cell
  // and the cursor; unknown cells still show what was there, moved up by the
  // scrolls so far.
  void draw_and_compare(int scrolled) {
    term->feed(frame());
    ASSERT_FALSE(HasFatalFailure());
    for (int r = 1; r <= m.rows; ++r) {
      for (int c = 1; c <= m.cols; ++c) {
        const Cell& cell = m.cells[r - 1][c - 1];
        const std::string want =
            cell.part == CellPart::kWideRight ? kRight
            : cell.len > 0                    ? std::string(cell.glyph, cell.len)
                           : std::string(1, static_cast<char>('a' + (r - 1 + scrolled) % 26));
        ASSERT_EQ(term->cells[r - 1][c - 1], want) << "row " << r << " col " << c;
      }
    }
    EXPECT_EQ(term->row, m.row);
    EXPECT_EQ(term->col, m.col);
    EXPECT_FALSE(term->wrap_pending);
  }

  // After a whole frame: every known cell drawn, every other cell blank.
  void compare_whole() {
    for (int r = 1; r <= m.rows; ++r) {
      for (int c = 1; c <= m.cols; ++c) {
        const Cell& cell = m.cells[r - 1][c - 1];
        const std::string want = cell.part == CellPart::kWideRight ? kRight
                                 : cell.len > 0 ? std::string(cell.glyph, cell.len)
                                                : " ";
        ASSERT_EQ(term->cells[r - 1][c - 1], want) << "row " << r << " col " << c;
      }
    }
    EXPECT_EQ(term->row, m.row);
    EXPECT_EQ(term->col, m.col);
  }

  std::string bytes() const { return std::string(f->bytes, f->len); }

  std::unique_ptr<ScreenModel> mo = std::make_unique<ScreenModel>();
  std::unique_ptr<ShownGrid> so = std::make_unique<ShownGrid>();
  std::unique_ptr<Frame> f = std::make_unique<Frame>();
  ScreenModel& m = *mo;
  ShownGrid& s = *so;
  std::unique_ptr<MiniTerm> term;
};

TEST_F(RenderTest, HostileTextReachesTheTerminalOnlyAsGlyphs) {
  start(25, 80, 25);
  model_cls(m);
  const std::vector<std::string> hostile = {
      "\x1b[2J\x1b[H",
      "\x1b]0;title\a",
      "\x1bPq#0;2;0;0;0#0~~@@\x1b\\",
      "\xc2\x9b"
      "31m",
      "\x9b"
      "2J",
      "\xff\xfe\xc0\x80",
      "\xe2\x82",
      "tab\there\x0e\x0f\x7f",
      "\xc3\xa9\xd0\x96 \xe4\xb8\xad",
      std::string(80, 'x') +
          "\x1b"
          "c" +
          "\x18\x1a",
  };
  int row = 2;
  for (const std::string& text : hostile) {
    model_locate(m, row, 1);
    model_print(m, text);
    row = m.row + 1;
  }
  draw_and_compare(0);
  EXPECT_EQ(term->bells, 1) << "the one real bell, from the title's BEL";
}

TEST_F(RenderTest, ScrollsKeepTerminalAndModelInStep) {
  start(30, 40, 30);
  model_cls(m);  // rows 26 to 30 stay what the terminal showed
  model_print(m, "first\r\nsecond");
  draw_and_compare(0);

  model_locate(m, 30, 38);
  model_print(m, "tail of the screen\r\nmore");  // wraps on the last row: two scrolls
  EXPECT_EQ(m.scrolls, 2);
  draw_and_compare(2);

  for (int i = 0; i < 45; ++i) model_print(m, "\r\nline");  // more scrolls than rows
  draw_and_compare(47);
}

TEST_F(RenderTest, GridShorterThanTerminalScrollsOnlyItsOwnRows) {
  start(25, 20, 30);
  model_cls(m);
  model_locate(m, 25, 1);
  model_print(m, "bottom\n\n");
  draw_and_compare(2);
  for (int r = 26; r <= 30; ++r) {
    EXPECT_EQ(term->cells[r - 1][0], std::string(1, static_cast<char>('a' + (r - 1) % 26))) << r;
  }
}

TEST_F(RenderTest, FramesCarryOnlyChanges) {
  start(25, 80, 25);
  model_cls(m);
  model_print(m, "hello");
  term->feed(frame());
  EXPECT_EQ(frame(), "") << "nothing changed";
  model_locate(m, 24, 10);
  EXPECT_EQ(frame(), "\x1b[24;10H");
  model_print(m, "ab");
  EXPECT_EQ(frame(), "ab") << "the terminal's cursor is already there";
  model_locate(m, 1, 1);
  model_print(m, "help");  // only the changed cell goes out
  EXPECT_EQ(frame(), "\x1b[1;4Hp");
}

TEST_F(RenderTest, LargestFrameFitsItsBuffer) {
  start(kMaxRows, kMaxCols, kMaxRows);
  // A four-byte letter with two four-byte marks (variation selectors) fills a cell's glyph.
  const Cell full{{'\xf0', '\x90', '\x8c', '\xb0', '\xf3', '\xa0', '\x84', '\x80', '\xf3', '\xa0',
                   '\x84', '\x81'},
                  kGlyphMax,
                  kTextAttribute,
                  CellPart::kWhole};
  for (auto& line : m.cells) {
    for (Cell& cell : line) cell = full;
  }
  m.scrolls = m.rows;
  m.bell = true;
  model_locate(m, kMaxRows - 1, kMaxCols - 1);
  const std::string bytes = frame();
  EXPECT_GT(bytes.size(), size_t{kMaxRows} * kMaxCols * kGlyphMax);
  EXPECT_EQ(s.row, kMaxRows - 1);
}

// A wide character goes out once, at its left cell, and the cursor is placed
// again after it; the right half is never sent.
TEST_F(RenderTest, WideCharacterGoesOutAtItsLeftCell) {
  start(25, 80, 25);
  model_cls(m);
  term->feed(frame());
  model_locate(m, 10, 1);
  model_print(m, "\xe4\xb8\xadx e\xcc\x81");
  EXPECT_EQ(frame(), "\x1b[10;1H\xe4\xb8\xad\x1b[10;3Hx\x1b[10;5He\xcc\x81\x1b[10;6H");
}

// The model and the terminal blank the same halves when a wide character is
// partly overwritten, at the end of a row and where a scroll moves it.
TEST_F(RenderTest, WideCharactersAndMarksStayInStepWithTheTerminal) {
  const std::string zhong = "\xe4\xb8\xad", ri = "\xe6\x97\xa5";
  start(25, 80, 25);
  model_cls(m);
  model_locate(m, 2, 1);
  model_print(m, "x" + zhong + " e\xcc\x81 \xd0\x96\xcc\x88\xcc\x81 end");
  model_locate(m, 3, 80);
  model_print(m, zhong + ri);  // wraps before the first
  model_locate(m, 6, 1);
  model_print(m, "a" + zhong + "b" + zhong + zhong + zhong);
  draw_and_compare(0);

  // Each step its own frame; the last three make the terminal blank a cell
  // the model writes again with what it held before the wide character.
  const struct {
    int row, col;
    std::string text;
  } steps[] = {{6, 2, "x"}, {6, 5, "y"},   {6, 8, ri}, {6, 11, "z"},
               {8, 2, "q"}, {8, 1, zhong}, {8, 2, "q"}};
  for (const auto& step : steps) {
    model_locate(m, step.row, step.col);
    model_print(m, step.text);
    draw_and_compare(0);
    ASSERT_FALSE(HasFatalFailure()) << "writing at " << step.row << "," << step.col;
  }
  model_locate(m, 25, 79);
  model_print(m, zhong + zhong);  // the last two columns, a scroll, then the next row
  draw_and_compare(1);
}

// The first frame pushes every row the terminal showed (the shell's) into its
// scrollback with line feeds on the bottom row, then draws the screen on the
// blank rows; a frame after it carries only changes again.
TEST_F(RenderTest, FirstFramePushesWhatTheTerminalShowedIntoItsScrollback) {
  start(25, 80, 25);
  model_cls(m);
  model_locate(m, 3, 5);
  model_print(m, "hello");
  model_locate(m, 30, 1);  // below cls's rows: unknown cells
  render_whole(m, s, 25, FreshStart::kPush, *f);
  term->feed(bytes());
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(term->history.size(), 25u);
  for (int r = 0; r < 25; ++r) {
    EXPECT_EQ(term->history[static_cast<size_t>(r)][0], std::string(1, static_cast<char>('a' + r)))
        << "row " << r + 1 << " of the shell's screen";
  }
  compare_whole();
  EXPECT_EQ(bytes().find(std::string(80, ' ')), std::string::npos) << "blank cells need no bytes";
  EXPECT_EQ(frame(), "");
}

// After a resize or with a stranger's bytes on it, the terminal is cleared
// and every cell drawn again: nothing of what it showed stays.
TEST_F(RenderTest, WholeFrameAfterAClearLeavesNothingOfTheOldOne) {
  start(30, 100, 30);
  model_cls(m);
  model_locate(m, 24, 10);
  model_print(m, "Press any key to continue");
  draw_and_compare(0);
  term->feed("\x1b[3;30Hgarbage\x1b[28;1Hmore");
  render_whole(m, s, 30, FreshStart::kClear, *f);
  term->feed(bytes());
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(term->history.empty());
  compare_whole();
}

// The notice stands alone on the cleared terminal, broken at blanks to its width.
TEST_F(RenderTest, NoticeIsBrokenAtBlanksToTheTerminalsWidth) {
  start(20, 30, 20);
  render_notice("TWINFOLD needs a terminal of at least 80x25; this one is 30x20.", 20, 30,
                FreshStart::kClear, *f);
  term->feed(bytes());
  ASSERT_FALSE(HasFatalFailure());
  const std::vector<std::string> want = {"TWINFOLD needs a terminal of",
                                         "at least 80x25; this one is", "30x20."};
  for (int r = 0; r < 20; ++r) {
    std::string line;
    for (const std::string& cell : term->cells[static_cast<size_t>(r)]) line += cell;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    EXPECT_EQ(line, r < 3 ? want[static_cast<size_t>(r)] : "") << "row " << r + 1;
  }
}

// Plain lines carry the rows' text and their line ends, nothing else.
TEST_F(RenderTest, PlainRowsAreTheRowsTextAlone) {
  start(25, 80, 25);
  model_cls(m);
  model_locate(m, 23, 10);
  model_print(m, "Press enter to continue");
  model_locate(m, 24, 10);
  model_print(m, "Escape to exit  ");
  model_locate(m, 11, 8);
  model_print(m,
              "a\x1b\xe4\xb8\xad"
              "b",
              TextKind::kOutside);
  render_plain_rows(m, 1, 25, 25, FreshStart::kNone, "\n", *f);
  EXPECT_EQ(bytes(),
            "a\xe2\x90\x9b\xe4\xb8\xad"
            "b\nPress enter to continue\nEscape to exit\n");
  render_plain_rows(m, 23, 24, 25, FreshStart::kClear, "\r\n", *f);
  std::string cleared;
  for (int r = 1; r <= 25; ++r) cleared += "\x1b[" + std::to_string(r) + ";1H\x1b[2K";
  EXPECT_EQ(bytes(), cleared + "\x1b[HPress enter to continue\r\nEscape to exit\r\n");
}

}  // namespace
