#include "sync/control_reader.h"

#include <cstring>

ReadStatus ControlReader::read_line(RecordBuffer& line) {
  const bool first = next_index_ + count_ == 0;
  ReadStatus status = read_record_text(text_, line);
  if (!first || status != ReadStatus::kRecord) return status;
  if (std::string_view(line.text, line.len).substr(0, kByteOrderMark.size()) != kByteOrderMark)
    return status;
  byte_order_mark_ = true;
  line.len -= kByteOrderMark.size();
  std::memmove(line.text, line.text + kByteOrderMark.size(), line.len + 1);
  // The mark's room is the line's: read on where the buffer was full, and
  // past a mark that was all the text (to its end, or a failed read).
  if (line.too_long || line.len == 0) status = read_record_text(text_, line, line.len);
  return status;
}

ReadStatus ControlReader::next(RecordBuffer& line, ControlRecord& fields) {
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
  const RecordBuffer& read = ring_[first_];
  std::memcpy(line.text, read.text, read.len + 1);
  line.len = read.len;
  line.too_long = read.too_long;
  rest_unread_ = line.too_long;
  split_control_line(line, fields);
  first_ = (first_ + 1) % kRing;
  --count_;
  ++next_index_;
  return ReadStatus::kRecord;
}

void ControlReader::read_ahead(size_t count) {
  if (count > kRing) count = kRing;
  if (rest_unread_) return;  // the current line's rest comes first
  if (!ring_) ring_ = std::make_unique<RecordBuffer[]>(kRing);
  while (count_ < count && ahead_end_ == ReadStatus::kRecord) {
    const RecordBuffer* last = count_ > 0 ? &waiting(count_ - 1) : nullptr;
    if (last != nullptr && last->too_long) return;  // its rest is still to be carried over
    RecordBuffer& slot = ring_[(first_ + count_) % kRing];
    const ReadStatus status = read_line(slot);
    if (status != ReadStatus::kRecord) {
      ahead_end_ = status;
      return;
    }
    ++count_;
  }
}

const RecordBuffer& ControlReader::waiting(size_t i) const {
  return ring_[(first_ + i) % kRing];
}
