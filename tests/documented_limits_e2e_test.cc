// The longest control line --help, the manual page and the README give is
// the longest the program reads whole: one character more is too long.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/support/file_helpers.h"
#include "tests/support/temp_dir.h"
#include "twinfold_e2e.h"

namespace e2e {
namespace {

// The number that pattern's first group catches in text, or -1.
long documented(const std::string& text, const char* pattern) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(pattern))) return -1;
  return std::stol(m[1].str());
}

// What a run says on standard error of a control file of one line of
// length characters, a single path, ended by a line feed.
std::string reason_for_line_of(long length) {
  test_support::TempDir dir;
  EXPECT_TRUE(test_support::write_file(dir / "pairs.txt", std::string(length, 'a') + "\n"));
  test_support::SpawnOptions options;
  options.cwd = dir.path();
  const Spawned r = spawn({TWINFOLD_BINARY, "--yes", "pairs.txt"}, options);
  EXPECT_EQ(r.status, 1) << r.err.substr(r.err.size() > 200 ? r.err.size() - 200 : 0);
  EXPECT_EQ(test_support::read_file(dir / "pairs.txt"), std::string(length, 'a') + "\n")
      << "the line is not kept as it was";
  return r.err;
}

TEST(DocumentedLimits, LongestLineReadWholeIsTheOneTheDocumentsGive) {
  const Spawned help = spawn({TWINFOLD_BINARY, "--help"});
  ASSERT_EQ(help.status, 0);
  const std::string source = TWINFOLD_SOURCE_DIR;
  const struct {
    const char* where;
    std::string text;
    const char* pattern;
  } documents[] = {
      {"--help", help.out, R"(a line of more than (\d+) characters)"},
      {"README.md", test_support::read_file(source + "/README.md"),
       R"(A line of up to (\d+) characters before its line feed)"},
      {"docs/twinfold.1", test_support::read_file(source + "/docs/twinfold.1"),
       R"(A line of up to (\d+) characters before its line feed)"},
  };
  const long longest = documented(documents[0].text, documents[0].pattern);
  ASSERT_GT(longest, 0) << "--help gives no longest line";
  for (const auto& d : documents) {
    EXPECT_EQ(documented(d.text, d.pattern), longest) << d.where;
  }
  EXPECT_NE(reason_for_line_of(longest).find(": the line names only one path\n"), std::string::npos)
      << "a line of " << longest << " characters is not read whole";
  EXPECT_NE(reason_for_line_of(longest + 1).find(": the line is too long to be a pair\n"),
            std::string::npos)
      << "a line of " << longest + 1 << " characters is read whole";
}

}  // namespace
}  // namespace e2e
