/*
 * Hands out control lines in order, from a ring of lines read ahead while it holds some, else
 * straight from the stream. Both next() and read_ahead() read through read_line(), so the
 * byte-order mark comes off the same way. Once an over-long line is given, read_ahead() does
 * nothing until rest_taken() is called.
 */
#include "sync/control_reader.h"

#include <cstring>

ReadStatus ControlReader::read_line(RecordBuffer& line) {
  // Records given plus records waiting; zero only while no record has been read.
  const bool first = next_index_ + count_ == 0;
  ReadStatus status = read_record_text(text_, line);
  if (!first || status != ReadStatus::kRecord) return status;
  if (std::string_view(line.text, line.len).substr(0, kByteOrderMark.size()) != kByteOrderMark)
    return status;
  byte_order_mark_ = true;
  line.len -= kByteOrderMark.size();
  // The extra byte moves the closing NUL along with the text.
  std::memmove(line.text, line.text + kByteOrderMark.size(), line.len + 1);
  // The mark's room is the line's: read on where the buffer was full, and
  // past a mark that was all the text (to its end, or a failed read).
  if (line.too_long || line.len == 0) status = read_record_text(text_, line, line.len);
  return status;
}

ReadStatus ControlReader::next(RecordBuffer& line, ControlRecord& fields) {
  // An end or failure met while reading ahead is held back until the ring is empty.
  if (count_ == 0 && ahead_end_ != ReadStatus::kRecord) return ahead_end_;
  if (count_ == 0) {
    const ReadStatus status = read_line(line);
    if (status == ReadStatus::kRecord) {
      split_control_line(line, fields);
      ++next_index_;
    }
    rest_unread_ = status == ReadStatus::kRecord && line.too_long;
    return status;
  }
  Ahead& read = ring_[first_];
  std::memcpy(line.text, read.text.data(), read.text.size() + 1);
  line.len = read.text.size();
  line.too_long = read.too_long;
  rest_unread_ = line.too_long;
  split_control_line(line, fields);
  bytes_ -= read.text.size();
  read.text.clear();
  // clear() keeps the capacity, which bytes_ does not count.
  if (read.text.capacity() > kRecordSize / 8) read.text.shrink_to_fit();  // a long line's room
  first_ = (first_ + 1) % kMostAhead;
  --count_;
  ++next_index_;
  return ReadStatus::kRecord;
}

void ControlReader::read_ahead(size_t count) {
  if (count > kMostAhead) count = kMostAhead;
  if (rest_unread_) return;  // the current line's rest comes first
  if (!ring_) ring_ = std::make_unique<Ahead[]>(kMostAhead);
  if (!buffer_) buffer_ = std::make_unique<RecordBuffer>();
  // The bytes are checked before each read, so the last line may pass the bound.
  while (count_ < count && bytes_ < kMostAheadBytes && ahead_end_ == ReadStatus::kRecord) {
    if (count_ > 0 && ring_[(first_ + count_ - 1) % kMostAhead].too_long) {
      return;  // its rest is still to be carried over
    }
    const ReadStatus status = read_line(*buffer_);
    if (status != ReadStatus::kRecord) {
      ahead_end_ = status;
      return;
    }
    // The slots wrap round: with first_ at 2047 and one line waiting, the next goes into slot 0.
    Ahead& slot = ring_[(first_ + count_) % kMostAhead];
    slot.text.assign(buffer_->text, buffer_->len);
    slot.too_long = buffer_->too_long;
    bytes_ += buffer_->len;
    ++count_;
  }
}

// Needs i below waiting_count(); read_ahead() reuses the same buffer.
const RecordBuffer& ControlReader::waiting(size_t i) {
  const Ahead& line = ring_[(first_ + i) % kMostAhead];
  std::memcpy(buffer_->text, line.text.data(), line.text.size() + 1);
  buffer_->len = line.text.size();
  buffer_->too_long = line.too_long;
  return *buffer_;
}
