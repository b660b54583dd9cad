// The one reader of the control file. It splits the lines into records in
// order and can read ahead, so that the look-ahead sees the lines after the
// current one, by record number, in the very bytes the run will settle them
// from: a line changed under the run cannot be inspected as one thing and
// settled as another.
#ifndef TWINFOLD_SYNC_CONTROL_READER_H_
#define TWINFOLD_SYNC_CONTROL_READER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "os/text_file.h"
#include "sync/control_record.h"

class ControlReader {
 public:
  explicit ControlReader(TextReader& text) : text_(text) {}

  // The next line in order into line, split into fields: from the lines read
  // ahead first, then from the file.
  ReadStatus next(RecordBuffer& line, ControlRecord& fields);
  // The number of the record next() gave last (the first is 0).
  uint64_t current() const { return next_index_ - 1; }
  // The UTF-8 byte-order mark the control file began with, which is no part
  // of its first line, or nothing; known once a line has been read.
  std::string_view byte_order_mark() const {
    return byte_order_mark_ ? kByteOrderMark : std::string_view();
  }

  // Lines read ahead at most, and their bytes at most (the lines ahead are
  // kept as long as they are, not in whole buffers).
  static constexpr size_t kMostAhead = 2048;
  static constexpr size_t kMostAheadBytes = size_t{1} << 20;

  // Reads ahead until count lines wait after the current one (at most
  // kMostAhead, or fewer once their bytes pass kMostAheadBytes), the text
  // ends or fails, or a line too long for the buffer is read: the rest of
  // that line is still unread, and is the run's to carry over when it gets there.
  void read_ahead(size_t count);
  // The lines read ahead and not yet given: waiting(0) is the next. The
  // buffer given is the reader's, good until the next call.
  size_t waiting_count() const { return count_; }
  const RecordBuffer& waiting(size_t i);

  // The stream itself, for the rest of an over-long line and the bytes
  // after a Ctrl-Z; only once every line read ahead has been given.
  TextReader& text() { return text_; }
  // The rest of the current over-long line has been read from text().
  void rest_taken() { rest_unread_ = false; }

 private:
  static constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  // A line read ahead, as long as it is.
  struct Ahead {
    std::string text;
    bool too_long = false;
  };

  // The next line from the file, the mark taken off the first.
  ReadStatus read_line(RecordBuffer& line);

  TextReader& text_;
  std::unique_ptr<Ahead[]> ring_;         // kMostAhead places, made when first reading ahead
  std::unique_ptr<RecordBuffer> buffer_;  // a line read into, and the one waiting() gives
  size_t first_ = 0;                      // the ring's slot of waiting(0)
  size_t count_ = 0;
  size_t bytes_ = 0;                            // of the lines waiting
  ReadStatus ahead_end_ = ReadStatus::kRecord;  // how reading ahead stopped, once it has
  uint64_t next_index_ = 0;
  bool rest_unread_ = false;  // the current line is over-long and its rest not yet read
  bool byte_order_mark_ = false;
};

#endif  // TWINFOLD_SYNC_CONTROL_READER_H_
