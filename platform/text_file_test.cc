#include "platform/text_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/file_helpers.h"
#include "tests/support/temp_dir.h"

namespace {

// The lines text_read_line gives, at most max characters each, until it gives none.
std::vector<std::string> by_lines(const std::string& path, size_t max) {
  auto r = std::make_unique<TextReader>();
  EXPECT_TRUE(text_open_read(*r, path.c_str()).ok());
  std::vector<std::string> lines;
  std::string buf(max, '\0');
  for (size_t n; (n = text_read_line(*r, buf.data(), max)) > 0;) lines.push_back(buf.substr(0, n));
  return lines;
}

// The same cut from what text_getc gives one character at a time.
std::vector<std::string> by_chars(const std::string& path, size_t max) {
  auto r = std::make_unique<TextReader>();
  EXPECT_TRUE(text_open_read(*r, path.c_str()).ok());
  std::vector<std::string> lines;
  std::string line;
  for (int c; (c = text_getc(*r)) != kTextEnd;) {
    line += static_cast<char>(c);
    if (c == '\n' || line.size() == max) {
      lines.push_back(line);
      line.clear();
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// Reading a line at a time keeps the text conventions exactly as reading
// characters does: CRs dropped anywhere, a Ctrl-Z ends the text, a line cut
// at the limit, lines across the stream's block boundary.
TEST(TextReadLine, GivesWhatReadingCharactersGives) {
  std::string across_blocks;
  while (across_blocks.size() < 3 * kStreamBlock) {
    across_blocks += "pair " + std::to_string(across_blocks.size()) + " b\r\n";
  }
  const struct {
    const char* name;
    std::string text;
    size_t max;
  } cases[] = {
      {"plain", "a b\nc d\n", 100},
      {"carriage returns", "a\r b\r\r\n\rc\r", 100},
      {"ctrl-z ends it", "a b\nc\x1a d\n", 100},
      {"no line feed at the end", "a b\nlast", 100},
      {"cut at the limit", "0123456789\nab\n", 4},
      {"NUL kept", std::string("a\0b\n", 4), 100},
      {"across blocks", across_blocks, 1000},
      {"empty", "", 100},
  };
  test_support::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / "text";
    ASSERT_TRUE(test_support::write_file(path, c.text));
    EXPECT_EQ(by_lines(path, c.max), by_chars(path, c.max));
  }
}

}  // namespace
