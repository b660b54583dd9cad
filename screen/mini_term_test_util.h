// A terminal for the render tests that understands only what a frame may hold.
#ifndef TWINFOLD_SCREEN_MINI_TERM_TEST_UTIL_H_
#define TWINFOLD_SCREEN_MINI_TERM_TEST_UTIL_H_

#include <gtest/gtest.h>
#include <locale.h>
#include <wchar.h>

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

namespace screen_render_test {

// What the terminal holds in the right half of a wide character.
const std::string kRight = "<right half>";

inline int term_width(char32_t cp) {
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

}  // namespace screen_render_test

#endif  // TWINFOLD_SCREEN_MINI_TERM_TEST_UTIL_H_
