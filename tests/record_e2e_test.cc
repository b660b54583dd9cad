// The record a run prints below its closing screen when standard error is
// the screen: the unsettled pairs, then the changes in order, then the summary.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "twinfold_e2e.h"

namespace e2e {
namespace {

using RecordTest = TwinfoldTest;

// Two pairs that cannot be settled, one among the copies, a copy over a
// file and one that makes its target; with --verbose every change is
// listed, in a dry run every change planned; the rows below the closing
// screen are the record's alone.
TEST_F(RecordTest, ListsEveryUnsettledPairThenEveryChangeBelowTheClosingScreen) {
  const struct {
    const char* option;
    std::vector<std::string> changes;
    std::string summary;
  } cases[] = {
      {"--verbose",
       {"twinfold: copied new.txt over old.txt", "twinfold: copied a.txt over b.txt"},
       "4 pairs: 2 copied, 0 in step, 2 not settled"},
      {"--dry-run",
       {"twinfold: would copy new.txt over old.txt", "twinfold: would copy a.txt over b.txt"},
       "4 pairs: 2 would be copied, 0 in step, 2 not settled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    ASSERT_TRUE(make_file(dir / "new.txt", "newer", kBase + 100));
    ASSERT_TRUE(make_file(dir / "old.txt", "old", kBase));
    ASSERT_TRUE(make_file(dir / "a.txt", "A", kBase));
    ASSERT_TRUE(write_file(dir / "pairs.txt",
                           "gone1 gone2\nnew.txt old.txt\nx\x1b]0;pwned\x07 y\na.txt b.txt\n"));
    auto s = start_at_prompt(twinfold({c.option, "pairs.txt"}));
    run_to_closing_prompt(*s, nullptr);
    s->send_keys("Enter");
    EXPECT_EQ(s->exit_status(), 1);
    const Screen closing = closing_screen_of(*s);
    EXPECT_EQ(closing.row(6), kClosingTitle) << closing.dump();
    std::vector<std::string> record = {
        "", "twinfold: gone1 gone2: both files are missing",
        // The name's escape and bell as the screen's stand-ins: the title stays.
        "twinfold: x\u241b]0;pwned\u2407 y: both files are missing"};
    record.insert(record.end(), c.changes.begin(), c.changes.end());
    record.push_back("twinfold: " + c.summary);
    EXPECT_EQ(closing.row(10), c.summary) << closing.dump();
    const std::vector<std::string> below(closing.rows.begin() + 10,
                                         closing.rows.begin() + 10 + record.size());
    EXPECT_EQ(below, record) << closing.dump();
    EXPECT_EQ(closing.cursor_row, 11 + static_cast<int>(record.size())) << closing.dump();
    EXPECT_TRUE(rows_blank(closing, closing.cursor_row, kRows));
    EXPECT_EQ(s->pane_title().find("pwned"), std::string::npos);
    EXPECT_EQ(read_file(dir / "old.txt"), c.option == std::string("--dry-run") ? "old" : "newer");
    ::unlink((dir / "b.txt").c_str());
  }
}

// The record waits in a file, not in memory: a run of 50 000 unsettled
// pairs with long names (some 10 MB of record) peaks within a megabyte or
// two of a run of 500, read at the closing prompt once every line is kept.
TEST_F(RecordTest, ManyUnsettledPairsKeepMemoryBounded) {
  const auto peak_of = [&](int pairs) {
    const std::string name(150, 'n');
    std::string control;
    for (int i = 0; i < pairs; ++i) control += name + std::to_string(i) + " gone\n";
    EXPECT_TRUE(write_file(dir / "pairs.txt", control));
    auto s = start_at_prompt(twinfold({"pairs.txt"}));
    const pid_t pid = s->program_pid();
    s->send_keys("Enter");
    Screen last;
    EXPECT_TRUE(s->wait_for(at_closing_prompt, &last, std::chrono::milliseconds(60000)))
        << last.dump();
    EXPECT_TRUE(s->wait_raw_mode());
    const long peak = peak_memory_kib(pid);
    s->send_keys("Enter");
    EXPECT_EQ(s->exit_status(std::chrono::milliseconds(60000)), 1);
    const Screen closing = closing_screen_of(*s);
    EXPECT_EQ(closing.row(closing.cursor_row - 1), "twinfold: " + std::to_string(pairs) +
                                                       " pairs: 0 copied, 0 in step, " +
                                                       std::to_string(pairs) + " not settled")
        << closing.dump();
    return peak;
  };
  const long small = peak_of(500);
  const long large = peak_of(50000);
  std::printf("peak resident memory: %ld KiB for 500 unsettled pairs, %ld KiB for 50 000\n", small,
              large);
  ASSERT_GT(small, 0);
  EXPECT_LT(large - small, 2048) << "the record grows in memory";
}

}  // namespace
}  // namespace e2e
