#include "sync/screens_fit.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "screen/screen_grid.h"

namespace {

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

const std::string kWide = "\xe6\xbc\xa2";  // two cells
const std::string kAcute = "\xcc\x81";     // a combining mark

// Where the screen model's own print leaves the cursor, as rows below the start.
TextEnd model_end(ScreenModel& m, std::string_view text, int col) {
  model_reset(m, 25, 80);
  model_locate(m, 2, col);
  model_print(m, text, TextKind::kOutside);
  return {m.row - 2, m.col};
}

// The layout of a print agrees with the screen's rules in every corner.
TEST(ScreensFitTest, TextEndFollowsTheScreenModel) {
  const auto m = std::make_unique<ScreenModel>();
  const struct {
    std::string text;
    int col;
  } cases[] = {
      {repeat("x", 79), 1},
      {repeat("x", 80), 1},  // the wrap at once
      {repeat("x", 200), 30},
      {"x" + kWide, 79},               // the wide character starts the next row
      {kWide + kWide, 79},             // fits at 79 and 80, then wraps
      {repeat("e" + kAcute, 100), 1},  // joined marks take no cell
      {repeat("x", 79) + "e" + kAcute + kAcute + kAcute, 1},  // a third mark is a stand-in
      {repeat("x", 79) + "e" + kAcute, 2},                    // a mark after the wrap is a stand-in
      {kAcute + "x\x1b\t\x7f\xff\xc2\x9b", 1},                // stand-ins, one cell each
      {"\xe2\x80\x8b\xef\xbb\xbfx", 1},                       // zero-width format characters too
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const TextEnd want = model_end(*m, c.text, c.col);
    const TextEnd got = text_end(c.text, 80, {0, c.col});
    EXPECT_EQ(got.rows, want.rows);
    EXPECT_EQ(got.col, want.col);
  }
}

struct FitCase {
  const char* name;
  std::string text;
  int col;
  TextEnd limit;
  std::string mark;
  std::string after;
  std::string head, tail;  // tail empty: the text whole
};

// Texts cut to their room, with what each keeps of its start and its end.
std::vector<FitCase> fit_cases() {
  const std::string long_dir = "dir/" + repeat("x", 200) + "/f.txt";
  return {
      {"fits_whole", "a/b.txt", 1, {0, 80}, "\u2026", "", "a/b.txt", ""},
      {"row_of_79_fits", repeat("y", 79), 1, {0, 80}, "\u2026", "", repeat("y", 79), ""},
      {"short_name_kept_whole",
       long_dir,
       1,
       {0, 80},
       "\u2026",
       "",
       "dir/" + repeat("x", 68),
       "/f.txt"},
      {"ascii_mark_takes_three",
       long_dir,
       1,
       {0, 80},
       "...",
       "",
       "dir/" + repeat("x", 66),
       "/f.txt"},
      {"long_name_halved",
       "d/" + repeat("n", 300),
       1,
       {0, 80},
       "\u2026",
       "",
       "d/" + repeat("n", 37),
       repeat("n", 39)},
      {"no_slash", repeat("k", 300), 1, {0, 80}, "\u2026", "", repeat("k", 39), repeat("k", 39)},
      {"text_after_it_keeps_its_room",
       "/home/user/lists/pairs.txt",
       58,
       {1, 1},
       "\u2026",
       " is unchanged.",
       "/hom",
       ".txt"},
      {"may_fill_the_last_cell", repeat("v", 71), 10, {1, 1}, "\u2026", "", repeat("v", 71), ""},
      {"wide_characters_in_cells",
       "b/" + repeat(kWide, 800) + "/x.txt",
       1,
       {1, 80},
       "\u2026",
       "",
       "b/" + repeat(kWide, 75),
       "/x.txt"},
      // 79 cells would put the wide character's blank in the last cell: one fewer.
      {"wide_character_at_the_row_end",
       "w" + repeat(kWide, 100) + "/z",
       1,
       {1, 80},
       "\u2026",
       "",
       "w" + repeat(kWide, 77),
       "/z"},
  };
}

// The cut keeps the start and the file name; printed with the mark and the
// text after it, it ends at the limit or before.
TEST(ScreensFitTest, CutsInTheMiddleToTheLimit) {
  const std::vector<FitCase> cases = fit_cases();
  const auto m = std::make_unique<ScreenModel>();
  for (const FitCase& c : cases) {
    SCOPED_TRACE(c.name);
    const FittedText f = fit_text(c.text, c.col, 80, c.limit, c.mark, c.after);
    EXPECT_EQ(f.cut, !c.tail.empty());
    EXPECT_EQ(std::string(f.head), c.head);
    EXPECT_EQ(std::string(f.tail), c.tail);
    const std::string shown = f.cut ? std::string(f.head) + c.mark + std::string(f.tail) + c.after
                                    : std::string(f.head) + c.after;
    const TextEnd end = model_end(*m, shown, c.col);
    EXPECT_TRUE(end.rows < c.limit.rows || (end.rows == c.limit.rows && end.col <= c.limit.col))
        << end.rows << "," << end.col;
  }
}

TEST(ScreensFitTest, RowsOfAPathFollowedByALineEnd) {
  EXPECT_EQ(text_rows("", 80), 1);
  EXPECT_EQ(text_rows(repeat("a", 79), 80), 1);
  EXPECT_EQ(text_rows(repeat("a", 80), 80), 2);  // the wrap at once, then the line end
  EXPECT_EQ(text_rows(repeat("a", 159), 80), 2);
  EXPECT_EQ(text_rows(repeat("a", 80), 120), 1);
}

}  // namespace
