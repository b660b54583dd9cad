// The README shows the start screen, the end screen and the closing screen of
// the bundled demo as a user sees them in an 80x25 terminal; this keeps those
// pictures true.
#include <string>

#include "twinfold_e2e.h"

namespace e2e {
namespace {

// The block between "<!-- NAME -->" and "<!-- /NAME -->" in the README, without its fence lines.
std::string readme_block(const std::string& readme, const std::string& name) {
  const std::string open = "<!-- " + name + " -->\n```text\n";
  const std::string close = "```\n<!-- /" + name + " -->";
  const size_t from = readme.find(open);
  const size_t to = readme.find(close);
  if (from == std::string::npos || to == std::string::npos || to < from) return "(no block)";
  return readme.substr(from + open.size(), to - from - open.size());
}

// Rows 1 to 24 as the pane shows them, trailing blank rows dropped.
std::string picture(const Screen& s) {
  std::string out;
  int last = 24;
  while (last > 0 && s.row(last).empty()) --last;
  for (int r = 1; r <= last; ++r) out += s.row(r) + "\n";
  return out;
}

class ReadmeScreensTest : public TwinfoldTest {};

TEST_F(ReadmeScreensTest, DemoScreensMatchTheReadme) {
  const std::string source = TWINFOLD_SOURCE_DIR;
  // The demo's files with the stamps demo/run.sh gives them.
  const Spawned copied = spawn({"cp", "-R", source + "/demo/files/.", dir.path() + "/"});
  ASSERT_EQ(copied.status, 0) << copied.err;
  const Spawned stamped = spawn({source + "/demo/stamps.sh", dir.path()});
  ASSERT_EQ(stamped.status, 0) << stamped.err;

  Screen start_screen, end_screen;
  auto s = start_at_prompt(twinfold({"pairs.txt"}), &start_screen);
  ASSERT_TRUE(s);
  run_to_closing_prompt(*s, &end_screen);
  s->send_keys("Enter");
  ASSERT_TRUE(s->exit_status().has_value());
  const Screen closing_screen = s->screen();

  const std::string readme = read_file(source + "/README.md");
  EXPECT_EQ(readme_block(readme, "start-screen"), picture(start_screen))
      << "update the README's start screen to:\n"
      << picture(start_screen);
  EXPECT_EQ(readme_block(readme, "end-screen"), picture(end_screen))
      << "update the README's end screen to:\n"
      << picture(end_screen);
  EXPECT_EQ(readme_block(readme, "closing-screen"), picture(closing_screen))
      << "update the README's closing screen to:\n"
      << picture(closing_screen);
}

}  // namespace
}  // namespace e2e
