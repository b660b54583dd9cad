/*
 * Checks the frames of render_frame by playing their bytes into a small emulated terminal and
 * comparing its cells and cursor with the model. A test changes the model, frame() builds the
 * difference and brings the ShownGrid up to date, and feed() applies the bytes to the emulator.
 * Model, ShownGrid and emulator must start out together, which start() arranges, and the emulator
 * matches only if it was fed each frame in order. Some checks look at the frame's bytes alone.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/screen_model.h"

namespace {

// A terminal that understands only what a frame may hold: cursor placement,
// scroll region, line feed, bell and UTF-8 text with the deferred wrap of a
// real terminal. Any other byte fails the test.
struct MiniTerm {
  int rows, cols;
  std::vector<std::vector<std::string>> cells;
  // Positions count from 1 as in the control sequences, while cells counts from 0; top and bottom
  // both belong to the scroll region.
  int row = 1, col = 1, top = 1, bottom;
  bool wrap_pending = false;
  int bells = 0;

  MiniTerm(int r, int c) : rows(r), cols(c), cells(r, std::vector<std::string>(c)), bottom(r) {}

  void scroll() {
    cells.erase(cells.begin() + top - 1);
    // The erase moved every lower row up by one, so inserting here also puts the rows below the
    // region back: with bottom 25 of 30, rows 26 to 30 stay in place.
    cells.insert(cells.begin() + bottom - 1, std::vector<std::string>(cols, " "));
  }

  // Leaves *i on the final byte, which the loop in feed then steps past. ESC [ 24;10H gives the
  // parameters 24 and 10.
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
    // A missing or zero parameter takes its default, so ESC [ r alone restores the full-height
    // region.
    const auto param = [&](size_t k, int dflt) {
      return k < params.size() && params[k] > 0 ? params[k] : dflt;
    };
    if (bytes[j] == 'H') {
      row = param(0, 1);
      col = param(1, 1);
      ASSERT_LE(row, rows);
      ASSERT_LE(col, cols);
    } else if (bytes[j] == 'r') {
      // Setting the region also homes the cursor, so a frame has to place it again before it
      // draws.
      top = param(0, 1);
      bottom = param(1, rows);
      row = col = 1;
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
    // A glyph in the last column leaves the cursor there; only the next glyph moves to column 1 of
    // the following row, scrolling first at the region's bottom.
    if (wrap_pending) {
      wrap_pending = false;
      col = 1;
      if (row == bottom) {
        scroll();
      } else {
        ++row;
      }
    }
    cells[row - 1][col - 1] = std::string(bytes.substr(*i, len));
    if (col == cols) {
      wrap_pending = true;
    } else {
      ++col;
    }
    *i += len - 1;
  }

  void feed(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
      const char b = bytes[i];
      if (b == '\x1b') {
        control_sequence(bytes, &i);
      } else if (b == '\n') {
        // A line feed keeps the column and scrolls only from the region's last row.
        if (row == bottom) {
          scroll();
        } else {
          ++row;
        }
      } else if (b == '\a') {
        ++bells;
      } else {
        text(bytes, &i);
      }
      // A failed ASSERT returns only from the helper that holds it, so the loop must stop itself.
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
        // A cell with len 0 is unknown. After 2 scrolls, row 1 is expected to show 'c', the letter
        // row 3 began with.
        const std::string want =
            cell.len > 0 ? std::string(cell.glyph, cell.len)
                         : std::string(1, static_cast<char>('a' + (r - 1 + scrolled) % 26));
        ASSERT_EQ(term->cells[r - 1][c - 1], want) << "row " << r << " col " << c;
      }
    }
    EXPECT_EQ(term->row, m.row);
    EXPECT_EQ(term->col, m.col);
    EXPECT_FALSE(term->wrap_pending);
  }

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
  // Some literals are split because a hex escape swallows every hex digit after it, as the 'c'
  // after \x1b would be.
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
  // Three of the 18 characters fit in columns 38 to 40; the wrap scrolls once and the line feed
  // again.
  model_print(m, "tail of the screen\r\nmore");  // wraps on the last row: two scrolls
  EXPECT_EQ(m.scrolls, 2);
  draw_and_compare(2);

  for (int i = 0; i < 45; ++i) model_print(m, "\r\nline");  // more scrolls than rows
  // The argument counts scrolls since start(), not since the last frame: 2 + 45.
  draw_and_compare(47);
}

TEST_F(RenderTest, GridShorterThanTerminalScrollsOnlyItsOwnRows) {
  start(25, 20, 30);
  model_cls(m);
  model_locate(m, 25, 1);
  model_print(m, "bottom\n\n");
  draw_and_compare(2);
  for (int r = 26; r <= 30; ++r) {
    // No shift here: row 26 must still show 'z' and row 27 'a'.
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
  // "help" over "hello" differs only in column 4, and writing it leaves the cursor in column 5,
  // where the model has it.
  model_print(m, "help");  // only the changed cell goes out
  EXPECT_EQ(frame(), "\x1b[1;4Hp");
}

TEST_F(RenderTest, LargestFrameFitsItsBuffer) {
  start(kMaxRows, kMaxCols, kMaxRows);
  for (auto& line : m.cells) {
    for (Cell& cell : line) cell = Cell{{'\xf0', '\x90', '\x8c', '\xb0'}, 4, kTextAttribute};
  }
  m.scrolls = m.rows;
  m.bell = true;
  // Away from where the last glyph leaves the cursor, so the frame needs a closing placement too.
  model_locate(m, kMaxRows - 1, kMaxCols - 1);
  const std::string bytes = frame();
  EXPECT_GT(bytes.size(), size_t{kMaxRows} * kMaxCols * 4);
  EXPECT_EQ(s.row, kMaxRows - 1);
}

}  // namespace
