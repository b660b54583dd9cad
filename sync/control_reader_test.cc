#include "sync/control_reader.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "os/text_file.h"
#include "tests/support/file_helpers.h"
#include "tests/support/temp_dir.h"

namespace {

class ControlReaderTest : public ::testing::Test {
 protected:
  void open(const std::string& bytes) {
    ASSERT_FALSE(dir_.path().empty()) << "cannot make a temporary directory";
    const std::string path = dir_ / "control.txt";
    ASSERT_TRUE(test_support::write_file(path, bytes));
    ASSERT_TRUE(text_open_read(*text_, path.c_str()).ok());
  }
  // The next record's text, or "<end>" once there is none.
  std::string next() {
    if (reader_.next(*line_, *fields_) != ReadStatus::kRecord) return "<end>";
    return {line_->text, line_->len};
  }

  test_support::TempDir dir_;
  std::unique_ptr<TextReader> text_ = std::make_unique<TextReader>();
  ControlReader reader_{*text_};
  std::unique_ptr<RecordBuffer> line_ = std::make_unique<RecordBuffer>();
  std::unique_ptr<ControlRecord> fields_ = std::make_unique<ControlRecord>();
};

// However far it reads ahead, the run gets every line once, in order, with
// the bytes the look-ahead saw, and each record's number.
TEST_F(ControlReaderTest, LinesReadAheadComeInOrderWithTheBytesSeenAhead) {
  std::string bytes;
  std::vector<std::string> lines;
  for (size_t i = 0; i < ControlReader::kMostAhead + 100; ++i) {
    lines.push_back("a" + std::to_string(i) + " b" + std::to_string(i) + "\n");
    bytes += lines.back();
  }
  open(bytes + "last without a line end");
  lines.push_back("last without a line end");
  for (size_t ahead : {size_t{0}, size_t{1}, size_t{64}, ControlReader::kMostAhead + 50}) {
    SCOPED_TRACE(ahead);
    auto text = std::make_unique<TextReader>();
    ASSERT_TRUE(text_open_read(*text, (dir_ / "control.txt").c_str()).ok());
    ControlReader reader(*text);
    for (size_t i = 0; i < lines.size(); ++i) {
      reader.read_ahead(ahead);
      EXPECT_EQ(reader.waiting_count(),
                std::min({ahead, ControlReader::kMostAhead, lines.size() - i}));
      const std::string seen_ahead =
          reader.waiting_count() > 0 ? std::string(reader.waiting(0).text, reader.waiting(0).len)
                                     : lines[i];
      ASSERT_EQ(reader.next(*line_, *fields_), ReadStatus::kRecord);
      ASSERT_EQ(std::string(line_->text, line_->len), lines[i]);
      EXPECT_EQ(seen_ahead, lines[i]);
      EXPECT_EQ(reader.current(), i);
      EXPECT_STREQ(fields_->file_name_a,
                   i + 1 < lines.size() ? ("a" + std::to_string(i)).c_str() : "last");
    }
    EXPECT_EQ(reader.next(*line_, *fields_), ReadStatus::kEnd);
  }
}

// Long lines are read ahead only until their bytes reach the bound, so a
// wide window of them stays within bounded memory; each still comes in order.
TEST_F(ControlReaderTest, ReadingAheadStopsAtItsBoundOfBytes) {
  constexpr size_t kLine = 4000, kLines = 600;  // 2.4 MB of lines
  std::string bytes;
  for (size_t i = 0; i < kLines; ++i) {
    const std::string n = std::to_string(i);
    bytes += n + std::string(kLine - n.size() - 1, 'x') + "\n";
  }
  open(bytes);
  for (size_t i = 0; i < kLines; ++i) {
    reader_.read_ahead(kLines);
    EXPECT_LE(reader_.waiting_count() * kLine, ControlReader::kMostAheadBytes + kLine) << i;
    EXPECT_GE(reader_.waiting_count() * kLine + kLine,
              std::min(ControlReader::kMostAheadBytes, (kLines - i) * kLine))
        << i;
    ASSERT_EQ(reader_.next(*line_, *fields_), ReadStatus::kRecord);
    ASSERT_EQ(line_->len, kLine);
    EXPECT_EQ(std::string(line_->text, 4).substr(0, std::to_string(i).size()), std::to_string(i));
  }
  EXPECT_EQ(reader_.next(*line_, *fields_), ReadStatus::kEnd);
}

// Reading ahead stops at a line too long for the buffer: its rest is still
// in the stream, where the run carries it over before any later line is read.
TEST_F(ControlReaderTest, ReadingAheadStopsAtAnOverLongLineUntilItsRestIsTaken) {
  const std::string long_line(kRecordChars + 500, 'x');
  open("first line\n" + long_line + "\nafter it\n");
  reader_.read_ahead(10);
  EXPECT_EQ(reader_.waiting_count(), 2u);  // the first line and the start of the long one
  EXPECT_EQ(next(), "first line\n");
  EXPECT_EQ(next(), long_line.substr(0, kRecordChars));
  EXPECT_TRUE(line_->too_long);
  reader_.read_ahead(10);
  EXPECT_EQ(reader_.waiting_count(), 0u) << "nothing read past a rest not yet taken";
  char rest[1024];
  const size_t n = text_read_line(reader_.text(), rest, sizeof rest);
  EXPECT_EQ(std::string(rest, n), long_line.substr(kRecordChars) + "\n");
  reader_.rest_taken();
  reader_.read_ahead(10);
  EXPECT_EQ(reader_.waiting_count(), 1u);
  EXPECT_EQ(next(), "after it\n");
  EXPECT_EQ(next(), "<end>");
}

// A UTF-8 byte-order mark at the very start of the file is no part of the
// first line, neither for the run nor for the look-ahead, which split the
// same bytes; anywhere else, or in part, it is the line's.
TEST_F(ControlReaderTest, AByteOrderMarkAtTheStartIsNoPartOfTheFirstLine) {
  const std::string bom = "\xEF\xBB\xBF";
  const std::string fits(kRecordChars - 1, 'p');
  const std::string over(kRecordChars + 10, 'q');
  const struct {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
    bool mark;
  } cases[] = {
      {"mark, then lines", bom + "a\tb\nc d\n", {"a\tb\n", "c d\n"}, true},
      {"no mark", "a b\n", {"a b\n"}, false},
      {"only the mark", bom, {}, true},
      {"the mark and a blank line", bom + "\n", {"\n"}, true},
      {"two marks: one is taken", bom + bom + "a b\n", {bom + "a b\n"}, true},
      {"part of a mark",
       "\xEF\xBB" + std::string("a b\n"),
       {"\xEF\xBB"
        "a b\n"},
       false},
      {"a mark in a later line", "a b\n" + bom + "c d\n", {"a b\n", bom + "c d\n"}, false},
      {"a line that fits without its mark", bom + fits + "\n", {fits + "\n"}, true},
      {"a line too long", bom + over, {over.substr(0, kRecordChars)}, true},
  };
  for (const auto& c : cases) {
    for (size_t ahead : {size_t{0}, size_t{5}}) {
      SCOPED_TRACE(std::string(c.name) + ", reading ahead " + std::to_string(ahead));
      open(c.bytes);
      ControlReader reader(*text_);
      reader.read_ahead(ahead);
      std::string a_ahead;
      if (reader.waiting_count() > 0) {
        split_control_line(reader.waiting(0), *fields_);
        a_ahead = fields_->file_name_a;
      }
      std::vector<std::string> lines;
      while (reader.next(*line_, *fields_) == ReadStatus::kRecord) {
        if (lines.empty() && ahead > 0) {
          EXPECT_EQ(fields_->file_name_a, a_ahead);
        }
        lines.emplace_back(line_->text, line_->len);
        if (line_->too_long) break;
      }
      EXPECT_EQ(lines, c.lines);
      EXPECT_EQ(reader.byte_order_mark(), c.mark ? bom : "");
    }
  }
}

}  // namespace
