// Paths with any byte in the control file: the octal escapes read and written.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "sync/control_record.h"

namespace {

constexpr const char* kStamp = "2000-01-01 00:00:00";

void set_line(RecordBuffer& buf, const std::string& line) {
  line.copy(buf.text, line.size());
  buf.len = line.size();
  buf.text[buf.len] = '\0';
  buf.too_long = false;
}

class ControlEscapeTest : public ::testing::Test {
 protected:
  std::unique_ptr<RecordBuffer> buf_ = std::make_unique<RecordBuffer>();
  std::unique_ptr<ControlRecord> rec_ = std::make_unique<ControlRecord>();
};

// The six sequences decode wherever they stand (\043 only at a path's
// start); every other backslash is a byte, so old lines read as before.
TEST_F(ControlEscapeTest, TheSixSequencesDecodeAndNothingElse) {
  const struct {
    std::string line;
    std::string a, b;
  } cases[] = {
      {"my\\040file.txt b\n", "my file.txt", "b"},
      {"a\\011b c\\012d\n", "a\tb", "c\nd"},
      {"a\\015 \\134\n", "a\r", "\\"},
      {"\\043x \\043y\n", "#x", "#y"},
      {"x\\043 y\n", "x\\043", "y"},  // not at the start: four bytes
      {"C:\\TEXT\\PLAN.DOC B:\\123\n", "C:\\TEXT\\PLAN.DOC", "B:\\123"},
      {"\\134040 \\04 \n", "\\040", "\\04"},  // decoded once, left to right
      {"a\\040\\040 b\\\n", "a  ", "b\\"},
      {"\\0400 b\n", " 0", "b"},
  };
  for (const auto& c : cases) {
    set_line(*buf_, c.line);
    split_control_line(*buf_, *rec_);
    EXPECT_EQ(std::string(rec_->file_name_a), c.a) << c.line;
    EXPECT_EQ(std::string(rec_->file_name_b), c.b) << c.line;
    EXPECT_TRUE(names_a_pair(*rec_)) << c.line;
  }
}

// A settled line holds the escaped paths, padded by their escaped length,
// and reads back as the very names; a path that needs no escape is written
// as it is.
TEST_F(ControlEscapeTest, SettledLinesEscapeAndReadBack) {
  const struct {
    std::string a, b;
    std::string a_field, b_field;  // as written, before the padding
  } cases[] = {
      {"my file.txt", "b", "my\\040file.txt", "b"},
      {"tab\there", "line\nfeed", "tab\\011here", "line\\012feed"},
      {"cr\r", "#hash", "cr\\015", "\\043hash"},
      {"a#b", "C:\\TEXT\\PLAN.DOC", "a#b", "C:\\TEXT\\PLAN.DOC"},
      {"x\\040y", "\\043z", "x\\134040y", "\\134043z"},
      {"p\\043q", "\\134", "p\\043q", "\\134134"},
      {"\\12", "end\\", "\\12", "end\\"},
      {std::string(48, 'a') + " ", "b", std::string(48, 'a') + "\\040", "b"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(format_control_line(*buf_, c.a.c_str(), c.b.c_str(), kStamp, 7)) << c.a;
    const std::string line(buf_->text, buf_->len);
    const size_t a_width = std::max<size_t>(c.a_field.size(), 50);
    const size_t b_width = std::max<size_t>(c.b_field.size(), 50);
    std::string expected = c.a_field + std::string(a_width - c.a_field.size(), ' ') + " " +
                           c.b_field + std::string(b_width - c.b_field.size(), ' ') + " " + kStamp +
                           "          7\n";
    EXPECT_EQ(line, expected) << c.a;
    split_control_line(*buf_, *rec_);
    EXPECT_EQ(std::string(rec_->file_name_a), c.a);
    EXPECT_EQ(std::string(rec_->file_name_b), c.b);
    EXPECT_TRUE(names_a_pair(*rec_)) << c.a;
  }
}

// Whether a settled line fits is decided on the escaped paths.
TEST_F(ControlEscapeTest, TheFitCountsTheEscapedForm) {
  // A settled line holds path A of this length beside "b", a stamp and a size of 1.
  const size_t room = kRecordChars - (1 + 50 + 1 + 19 + 1 + 10 + 1);
  const std::string plain(room, 'p');
  const std::string blanks = std::string(room - 1, 'p') + " ";
  EXPECT_TRUE(control_line_fits(plain.c_str(), "b", kStamp, 1));
  EXPECT_FALSE(control_line_fits(blanks.c_str(), "b", kStamp, 1));
  format_control_line(*buf_, "a", "b", kStamp, 1);
  const std::string before(buf_->text, buf_->len);
  EXPECT_FALSE(format_control_line(*buf_, blanks.c_str(), "b", kStamp, 1));
  EXPECT_EQ(std::string(buf_->text, buf_->len), before);
  EXPECT_TRUE(format_control_line(*buf_, plain.c_str(), "b", kStamp, 1));
  EXPECT_EQ(buf_->len, kRecordChars);
}

}  // namespace
