// The progress display: the pair being worked on, rows wiped of what the
// pair before left, outside text shown as stand-ins.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "twinfold_e2e.h"

namespace e2e {
namespace {

using RunTest = TwinfoldTest;

struct ProgressCase {
  const char* name;
  std::string control;                // pairs of missing files: carried over unchanged
  std::vector<std::string> rows6to8;  // as the closing prompt finds them
};
void PrintTo(const ProgressCase& c, std::ostream* os) {
  *os << c.name;
}

class ProgressTest : public TwinfoldTest, public ::testing::WithParamInterface<ProgressCase> {};

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST_P(ProgressTest, ShowsTheLastPairAndWipesWhatWasBefore) {
  const ProgressCase& c = GetParam();
  ASSERT_TRUE(write_file(dir / "pairs.txt", c.control));
  Screen prompt;
  full_run(twinfold({"pairs.txt"}), &prompt);
  EXPECT_TRUE(rows_blank(prompt, 1, 4));
  EXPECT_EQ(prompt.row(5), at(10, "working on")) << prompt.dump();
  for (int r = 6; r <= 8; ++r)
    EXPECT_EQ(prompt.row(r), c.rows6to8[static_cast<size_t>(r - 6)]) << "row " << r << "\n"
                                                                     << prompt.dump();
  EXPECT_TRUE(rows_blank(prompt, 9, 14));
  // Every pair is of missing files: nothing is settled, and the control file stays as it was.
  EXPECT_EQ(read_file(dir / "pairs.txt"), c.control);
  EXPECT_FALSE(exists(dir / "rqx.rqx"));
}

const std::string k70 = repeat("l", 70);
const std::string k79 = repeat("n", 79);
const std::string k80 = repeat("w", 80);
const std::string k78 = repeat("m", 78);
const std::string k30e = repeat("\xc3\xa9", 30);
// Paths of 1513 characters: the start and the file name stay, "…" between them.
const std::string kLongA = "a/" + repeat("p", 1500) + "/name-a.txt";
const std::string kLongB = "b/" + repeat("q", 1500) + "/name-b.txt";
const std::string kWide = repeat("\xe6\xbc\xa2", 800);  // 800 characters of two cells

INSTANTIATE_TEST_SUITE_P(
    Paths, ProgressTest,
    ::testing::Values(
        ProgressCase{"one_pair", "a.txt b.txt\n", {"a.txt", "b.txt", ""}},
        ProgressCase{"shorter_paths_wipe_longer_ones",
                     k70 + " " + k70 + "\nshort1 short2\n",
                     {"short1", "short2", ""}},
        ProgressCase{"path_of_79_fills_its_row", "x1 y1\n" + k79 + " b\n", {k79, "b", ""}},
        // 89 cells push file B down a row: nothing of that pair stays beside the next.
        ProgressCase{"wrapped_path_leaves_nothing_behind",
                     repeat("p", 88) + "d b/f\na/s b/s\n",
                     {"a/s", "b/s", ""}},
        // The wrap and the line end skip row 7, which no longer shows the earlier pair's file B.
        ProgressCase{"path_of_80_wraps_at_once", "x1 prevb\n" + k80 + " bb\n", {k80, "", "bb"}},
        ProgressCase{"multibyte_path_padded_in_cells",
                     k78 + " " + k78 + "\n" + k30e + " c\n",
                     {k30e, "c", ""}},
        // Together more than rows 6 to 8: A keeps two rows, B the third, each cut in the middle.
        ProgressCase{"two_long_paths_cut_to_three_rows",
                     kLongA + " " + kLongB + "\n",
                     {"a/" + repeat("p", 78), repeat("p", 67) + "\u2026/name-a.txt",
                      "b/" + repeat("q", 65) + "\u2026/name-b.txt"}},
        // A short path keeps its row, the long one has the other two.
        ProgressCase{"long_b_beside_short_a",
                     "a.txt " + kLongB + "\n",
                     {"a.txt", "b/" + repeat("q", 78), repeat("q", 67) + "\u2026/name-b.txt"}},
        // A path of two rows is kept whole; the long one is cut to the row left.
        ProgressCase{"long_a_beside_a_path_of_two_rows",
                     kLongA + " " + k80 + "z\n",
                     {"a/" + repeat("p", 65) + "\u2026/name-a.txt", k80, "z"}},
        // Cells, not bytes: 39 wide characters fill row 7 beside "b/", 36 and the name row 8.
        ProgressCase{"wide_characters_counted_in_cells",
                     "a.txt b/" + kWide + "/x.txt\n",
                     {"a.txt", "b/" + repeat("\xe6\xbc\xa2", 39),
                      repeat("\xe6\xbc\xa2", 36) + "\u2026/x.txt"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunTest, ControlBytesInAPairsPathsShowAsStandIns) {
  const std::string a = "a\x1b[2Jx\v\x01\x7f\x9b\xff\xc2\x9b\b.txt";  // a tab would end it
  const std::string b = "b\x1b]0;pwned\x07.txt";
  ASSERT_TRUE(write_file(dir / "pairs.txt", a + " " + b + "\n"));
  Screen prompt;
  auto s = start_at_prompt(twinfold({"pairs.txt"}));
  run_to_closing_prompt(*s, &prompt);
  EXPECT_TRUE(rows_blank(prompt, 1, 4));
  EXPECT_EQ(prompt.row(5), at(10, "working on")) << prompt.dump();
  EXPECT_EQ(visible(prompt.row(6)), "a?[2Jx???????.txt") << prompt.dump();
  EXPECT_EQ(visible(prompt.row(7)), "b?]0;pwned?.txt") << prompt.dump();
  EXPECT_TRUE(rows_blank(prompt, 8, 14));
  EXPECT_EQ(s->pane_title().find("pwned"), std::string::npos) << s->pane_title();
  s->send_keys("Enter");
  EXPECT_TRUE(s->exit_status().has_value());
}

}  // namespace
}  // namespace e2e
