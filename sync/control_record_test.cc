#include "sync/control_record.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "os/text_file.h"
#include "tests/support/file_helpers.h"
#include "tests/support/temp_dir.h"

namespace {

// A control file in a scratch directory, read back through the text conventions.
class ControlFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty()) << "cannot make a temporary directory";
  }

  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = dir_ / name;
    EXPECT_TRUE(test_support::write_file(path, bytes)) << path;
    return path;
  }

  // Every record the file yields, as the text in control_rec.
  std::vector<std::string> Records(const std::string& bytes) {
    std::string path = Write("control.txt", bytes);
    auto reader = std::make_unique<TextReader>();
    EXPECT_TRUE(text_open_read(*reader, path.c_str()).ok());
    std::vector<std::string> out;
    while (read_control_record(*reader, buf_, rec_) == ReadStatus::kRecord)
      out.emplace_back(buf_.text, buf_.len);
    return out;
  }

  // Copies a control file to a work file record by record, as a run that settles nothing does.
  std::string CarryOver(const std::string& bytes) {
    std::string in = Write("control.txt", bytes);
    std::string out = dir_ / "rqx.rqx";
    auto reader = std::make_unique<TextReader>();
    auto writer = std::make_unique<TextWriter>();
    EXPECT_TRUE(text_open_read(*reader, in.c_str()).ok());
    EXPECT_TRUE(text_open_work(*writer, out.c_str()).ok());
    while (read_control_record(*reader, buf_, rec_) == ReadStatus::kRecord) {
      write_control_record(*writer, buf_);
      if (buf_.too_long) {
        EXPECT_TRUE(carry_over_rest_of_line(*writer, *reader));
      }
    }
    EXPECT_TRUE(text_copy_after_end(*reader, *writer));
    EXPECT_TRUE(text_close(*writer).ok());
    return test_support::read_file(out);
  }

  test_support::TempDir dir_;
  RecordBuffer buf_;
  ControlRecord rec_;
};

TEST_F(ControlFileTest, TextConventionsOnReading) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> records;
  };
  const std::vector<Case> cases = {
      {"empty file", "", {}},
      {"starts with Ctrl-Z",
       std::string("\x1a"
                   "a b\n"),
       {}},
      {"LF lines", "a b\nc d\n", {"a b\n", "c d\n"}},
      {"CR LF lines", "a b\r\nc d\r\n", {"a b\n", "c d\n"}},
      {"lone CR does not end a line", "a\rb c\r\n", {"ab c\n"}},
      {"last line without LF", "a b\nc d", {"a b\n", "c d"}},
      {"text after Ctrl-Z is not read",
       std::string("a b\nc\x1a"
                   "d\n"),
       {"a b\n", "c"}},
      {"only carriage returns", "\r\r\r", {}},
      {"blank line", "\n", {"\n"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Records(c.bytes), c.records) << c.name;
}

TEST_F(ControlFileTest, SplitsFields) {
  struct Case {
    std::string line;
    const char* a;
    const char* b;
    const char* date;
    const char* time;
    const char* size;
  };
  const std::vector<Case> cases = {
      {"x y\n", "x", "y", "", "", ""},
      {"x    y   2020-01-02   03:04:06     17\n", "x", "y", "2020-01-02", "03:04:06", "17"},
      {"\n", "", "", "", "", ""},
      {" x y\n", "", "x", "y", "", ""},
      {"x\ty\n", "x", "y", "", "", ""},  // a tab separates as a blank does
      {"x \t y\t\t2020-01-02\t03:04:06 \t17\t\n", "x", "y", "2020-01-02", "03:04:06", "17\t"},
      {"\tx y\n", "", "x", "y", "", ""},
      {"x\vy\n", "x\vy", "", "", "", ""},  // other controls are a path's bytes
      {"x y   \n", "x", "y", "", "", ""},
      {"x y d t 1 2  \n", "x", "y", "d", "t", "1 2  "},
      {"x y d", "x", "y", "d", "", ""},
      {std::string("x\0y z\n", 6), "x", "", "", "", ""},
      {"\xff\xfe \x1b[2J d\n", "\xff\xfe", "\x1b[2J", "d", "", ""},
  };
  for (const Case& c : cases) {
    std::snprintf(buf_.text, sizeof buf_.text, "%s", "");
    c.line.copy(buf_.text, c.line.size());
    buf_.len = c.line.size();
    buf_.text[buf_.len] = '\0';
    split_control_line(buf_, rec_);
    EXPECT_STREQ(rec_.file_name_a, c.a) << c.line;
    EXPECT_STREQ(rec_.file_name_b, c.b) << c.line;
    EXPECT_STREQ(rec_.date_of_rec, c.date) << c.line;
    EXPECT_STREQ(rec_.time_of_rec, c.time) << c.line;
    EXPECT_STREQ(rec_.size_of_rec, c.size) << c.line;
  }
}

TEST_F(ControlFileTest, OnlyNothingOrAStampAndAnOptionalSizeNameAPair) {
  const struct {
    std::string line;
    bool pair;
  } cases[] = {
      {"x y\n", true},
      {"x y   \n", true},
      {"x y 2020-01-02 03:04:06 17\n", true},
      {"x    y   2020-01-02   03:04:06          0", true},
      {"x y 2107-12-31 23:59:58 12345678901\n", true},
      {"x y 0000-99-63 63:63:62 1\n", true},  // the shape, not the calendar
      {"my file.txt backup.txt\n", false},    // a path with a space in it
      {"x y 2020-01-02 03:04:06\n", true},    // a stamp without a size
      {"x y 2020-01-02 03:04:06  \n", true},
      {"x y 2020-01-02 03:04:06\t\n", true},
      {"x\ty\t2020-01-02\t03:04:06\t17\n", true},
      {"x y 2020-01-02 03:04:06 17  \n", true},
      {"x y 2020-01-02 03:04:06 17 \t\n", true},
      {"x y 2020-01-02 03:04:06 -1\n", true},  // the size of a file whose length was not known
      {"x y 2020-01-02 03:04:06 +17\n", true},
      {"x y 2020-01-02\n", false},  // a date without a time
      {"x y 2020-01-02 17\n", false},
      {"x y 17\n", false},  // a size without a stamp: "y 17" may be one path
      {"x y 2020-01-02 03:04:06 17 more\n", false},
      {"x y 2020-01-02 03:04:06 17 1\n", false},
      {"x y 2020-01-02 03:04:06 17\t1\n", false},
      {"x y 2020-01-02 03:04:06 1x\n", false},
      {"x y 2020-01-02 03:04:06 -\n", false},
      {"x y 2020-01-02 03:04:06 --1\n", false},
      {"x y 2020-01-02 03:04:06 1-\n", false},
      {"x y 2020-01-02 03:04:06 1\v\n", false},
      {"x y 2020-1-02 03:04:06 17\n", false},
      {"x y 2020-01-02 3:04:06 17\n", false},
      {"x y 2020/01/02 03:04:06 17\n", false},
      {"x y 2020-01-022 03:04:06 17\n", false},
      {"x y 2020-01-02 03:04:06:00 17\n", false},
      {"x y 2020-01-02 03:04:0 17\n", false},
      {std::string("x y 2020-01-02 03:04:06 1\0 2\n", 29), true},  // a NUL ends the text
  };
  for (const auto& c : cases) {
    c.line.copy(buf_.text, c.line.size());
    buf_.len = c.line.size();
    buf_.text[buf_.len] = '\0';
    buf_.too_long = false;
    split_control_line(buf_, rec_);
    EXPECT_EQ(names_a_pair(rec_), c.pair) << c.line;
  }
  buf_.too_long = true;  // only the start of a line
  split_control_line(buf_, rec_);
  EXPECT_FALSE(names_a_pair(rec_));
}

// Comments and lines of blanks and tabs are carried over, never pairs.
TEST_F(ControlFileTest, CommentsAndBlankLinesAreCarried) {
  const struct {
    std::string line;
    bool too_long;
    bool carried;
  } cases[] = {
      {"# a comment\n", false, true},
      {"#\n", false, true},
      {" \t # indented\n", false, true},
      {"#no line end", false, true},
      {"\n", false, true},
      {"  \t \n", false, true},
      {" \t", false, true},                      // last line, without a line end
      {"#long", true, true},                     // an over-long comment is still one
      {"   ", true, false},                      // its rest is unread, and may be a pair
      {"a#b c\n", false, false},                 // '#' not first: a pair line
      {"a # b\n", false, false},                 // a path "a", then "#"
      {std::string("\0#x\n", 4), false, false},  // a NUL is no blank
      {"\v#x\n", false, false},
      {"\r\n", false, false},  // the reader drops carriage returns; one kept is a byte
  };
  for (const auto& c : cases) {
    c.line.copy(buf_.text, c.line.size());
    buf_.len = c.line.size();
    buf_.text[buf_.len] = '\0';
    buf_.too_long = c.too_long;
    EXPECT_EQ(is_carried_line(buf_), c.carried) << c.line;
  }
}

TEST_F(ControlFileTest, SettledLineMatchesWorkedExample) {
  format_control_line(buf_, "C:\\TEXT\\PLAN.DOC", "B:\\PLAN.DOC", "1996-03-17 14:05:32", 20480);
  std::string line(buf_.text, buf_.len);
  std::string expected = std::string("C:\\TEXT\\PLAN.DOC") + std::string(34, ' ') + " " +
                         "B:\\PLAN.DOC" + std::string(39, ' ') + " " + "1996-03-17 14:05:32" + " " +
                         std::string(5, ' ') + "20480\n";
  ASSERT_EQ(line, expected);
  EXPECT_EQ(line.size(), 133u);

  // In the work file the line end is CR LF: 134 bytes.
  std::string work = CarryOver(line);
  EXPECT_EQ(work.size(), 134u);
  EXPECT_EQ(work.substr(132), "\r\n");

  // And it splits back into its fields.
  split_control_line(buf_, rec_);
  EXPECT_STREQ(rec_.file_name_a, "C:\\TEXT\\PLAN.DOC");
  EXPECT_STREQ(rec_.file_name_b, "B:\\PLAN.DOC");
  EXPECT_STREQ(rec_.date_of_rec, "1996-03-17");
  EXPECT_STREQ(rec_.time_of_rec, "14:05:32");
  EXPECT_STREQ(rec_.size_of_rec, "20480");
}

TEST_F(ControlFileTest, SettledLineWidths) {
  struct Case {
    std::string a;
    int64_t size;
    size_t b_column;   // 0-based column where path B starts
    std::string tail;  // the size slot and line end
  };
  const std::vector<Case> cases = {
      {std::string(50, 'a'), 5, 51, "         5\n"},
      {std::string(60, 'a'), 5, 61, "         5\n"},
      {"a", -1, 51, "        -1\n"},
      {"a", 3221225472LL, 51, "3221225472\n"},
      {"a", 12345678901LL, 51, "12345678901\n"},
  };
  for (const Case& c : cases) {
    format_control_line(buf_, c.a.c_str(), "b", "2000-01-01 00:00:00", c.size);
    std::string line(buf_.text, buf_.len);
    EXPECT_EQ(line.substr(c.b_column - 1, 2), " b") << c.a;
    EXPECT_EQ(line.substr(line.size() - c.tail.size()), c.tail) << c.size;
  }
}

TEST_F(ControlFileTest, CarriedOverLinesAreWrittenWithCrLf) {
  EXPECT_EQ(CarryOver("a b\nc\rd e\r\nlast"), "a b\r\ncd e\r\nlast");
  EXPECT_EQ(CarryOver(std::string("x\0y z\n", 6)), std::string("x\0y z\r\n", 7));
}

TEST_F(ControlFileTest, WhatFollowsACtrlZIsCarriedOverAsItIs) {
  std::string big_tail;  // longer than the stream's buffer, with the bytes reading would change
  while (big_tail.size() < 3 * kStreamBlock) big_tail += "line\r\nlone\rfeed\n\x1a";
  const std::string huge(100000, 'h');
  const struct {
    const char* name;
    std::string control;
    std::string work;
  } cases[] = {
      {"no Ctrl-Z", "a b\r\n", "a b\r\n"},
      {"only a Ctrl-Z", "\x1a", "\x1a"},
      {"Ctrl-Z at the end", "a b\r\n\x1a", "a b\r\n\x1a"},
      {"Ctrl-Z inside a line", "a b\nc\x1a d\r\n\x1a\n", "a b\r\nc\x1a d\r\n\x1a\n"},
      {"a long tail", "a b\n\x1a" + big_tail, "a b\r\n\x1a" + big_tail},
      {"Ctrl-Z in a line too long for the buffer", huge + "\x1a\r\nrest\n",
       huge + "\x1a\r\nrest\n"},
  };
  for (const auto& c : cases) {
    const std::string work = CarryOver(c.control);
    EXPECT_TRUE(work == c.work) << c.name << ": " << work.size() << " bytes, not " << c.work.size();
  }
}

TEST_F(ControlFileTest, LongLinesStayWhole) {
  const std::string fits(kRecordChars - 1, 'p');
  const std::string full(kRecordChars, 'q');
  const std::string huge(100000, 'r');

  // A line that fills the buffer exactly is one record, not too long.
  std::vector<std::string> recs = Records(fits + "\n" + full);
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[1], full);

  // A longer line is one record marked too long, and reaches the work file whole.
  std::string path = Write("control.txt", "a b\n" + huge + "\nc d\n");
  auto reader = std::make_unique<TextReader>();
  ASSERT_TRUE(text_open_read(*reader, path.c_str()).ok());
  ASSERT_EQ(read_control_record(*reader, buf_, rec_), ReadStatus::kRecord);
  EXPECT_FALSE(rec_.too_long);
  ASSERT_EQ(read_control_record(*reader, buf_, rec_), ReadStatus::kRecord);
  EXPECT_TRUE(rec_.too_long);

  EXPECT_EQ(CarryOver("a b\n" + huge + "\nc d\n"), "a b\r\n" + huge + "\r\nc d\r\n");
  EXPECT_EQ(CarryOver(huge), huge);
}

TEST_F(ControlFileTest, SettledLineMustFitBuffer) {
  const std::string path(PATH_MAX - 1, 'p');
  EXPECT_TRUE(control_line_fits(path.c_str(), path.c_str(), "2000-01-01 00:00:00", 1LL << 40));
  const std::string longer(kRecordChars - 60, 'p');
  EXPECT_FALSE(control_line_fits(longer.c_str(), "b", "2000-01-01 00:00:00", 1));
  // Formatting refuses the same line and leaves the record as read.
  format_control_line(buf_, "a", "b", "2000-01-01 00:00:00", 1);
  const std::string before(buf_.text, buf_.len);
  EXPECT_FALSE(format_control_line(buf_, longer.c_str(), "b", "2000-01-01 00:00:00", 1));
  EXPECT_EQ(std::string(buf_.text, buf_.len), before);
  EXPECT_TRUE(format_control_line(buf_, path.c_str(), path.c_str(), "2000-01-01 00:00:00", 1));
}

TEST_F(ControlFileTest, ReadErrorIsNotEnd) {
  auto reader = std::make_unique<TextReader>();
  // Reading a directory fails with EISDIR: an error, not the end of the text.
  ASSERT_TRUE(text_open_read(*reader, dir_.path().c_str()).ok());
  EXPECT_EQ(read_control_record(*reader, buf_, rec_), ReadStatus::kError);
  EXPECT_EQ(reader->failure.error, EISDIR);
}

}  // namespace
