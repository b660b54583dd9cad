// The control file's line: read and split into its five fields, or written
// back in the settled layout "%-50s %-50s %s %10lld\n".
#ifndef TWINFOLD_SYNC_CONTROL_RECORD_H_
#define TWINFOLD_SYNC_CONTROL_RECORD_H_

#include <linux/limits.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

struct TextReader;
struct TextWriter;

// Room for a line naming two of the host's longest paths with a stamp and a
// size, so that every settled line of such a pair fits.
constexpr size_t kRecordSize = 2 * PATH_MAX + 128;
constexpr size_t kRecordChars = kRecordSize - 1;  // characters a record holds
constexpr int kPathWidth = 50;
constexpr int kSizeWidth = 10;

// The current line as read (with its line feed when it had one) and, once a
// pair is settled, the line to be written. len counts every byte, NULs too.
struct RecordBuffer {
  char text[kRecordSize];
  size_t len = 0;
  // The line did not fit: text holds its first kRecordChars characters and
  // the rest is still unread in the control stream.
  bool too_long = false;
};

// Copies the line of from into to: its bytes only, not the whole buffer, so
// that a buffer holding a short line keeps the rest of its pages untouched.
void copy_record(RecordBuffer& to, const RecordBuffer& from);

// The five fields of one control line, each NUL-terminated.
struct ControlRecord {
  char file_name_a[kRecordSize];
  char file_name_b[kRecordSize];
  char date_of_rec[kRecordSize];
  char time_of_rec[kRecordSize];
  char size_of_rec[kRecordSize];
  bool too_long = false;  // copied from the record: such a line is never a pair
};

enum class ReadStatus { kRecord, kEnd, kError };

// Reads the next line into control_rec, unsplit; after the first kept
// characters of control_rec.text when given, which the line continues.
ReadStatus read_record_text(TextReader& control, RecordBuffer& control_rec, size_t kept = 0);
// Reads the next line into control_rec and splits it into rec.
ReadStatus read_control_record(TextReader& control, RecordBuffer& control_rec, ControlRecord& rec);
// Splits control_rec into the five fields, separated by runs of blanks and
// tabs; the text ends at its first line feed or NUL. The paths are decoded.
void split_control_line(const RecordBuffer& control_rec, ControlRecord& rec);
// Whether the line is no pair and is carried over as it was read: a comment
// (its first byte that is not a blank or a tab is '#') or a line of blanks
// and tabs only. A line too long for the buffer is one only as a comment.
bool is_carried_line(const RecordBuffer& control_rec);
// Whether the line can name a pair: it fitted the buffer, and after the two
// paths come nothing (a new pair), or a date YYYY-MM-DD and a time hh:mm:ss,
// then optionally a signed decimal size (-1 when a length was not known),
// then only blanks and tabs. Any other line, such as a path with a space in
// it, is never acted on.
bool names_a_pair(const ControlRecord& rec);
// A path as the control file holds it: a blank, a tab, a line feed and a
// carriage return written \040 \011 \012 \015, a backslash that would read
// as one of these (or as the others below) \134, a leading '#' \043.
// The length of path's escaped form.
size_t escaped_path_length(std::string_view path);
// Writes path's escaped form at out; the end of what it wrote.
char* write_escaped_path(std::string_view path, char* out);
// Decodes a path field in place: exactly \040 \011 \012 \015 \134 wherever
// they stand, and \043 at its start; every other backslash is a byte.
void decode_path(char* field);
// Whether the settled line for these values fits the record buffer; the
// paths count in their escaped form.
bool control_line_fits(const char* path_a, const char* path_b, const char* stamp_text,
                       int64_t size);
// Replaces control_rec by the settled line, the paths escaped; false, leaving it as it was,
// when that line would not fit the record buffer.
bool format_control_line(RecordBuffer& control_rec, const char* path_a, const char* path_b,
                         const char* stamp_text, int64_t size);
// Writes control_rec to the work file as it is.
void write_control_record(TextWriter& work, const RecordBuffer& control_rec);
// After a record that was too long for the buffer: copies the rest of its
// line from the control file to the work file unchanged, so that no byte of
// a carried-over line is lost, handing each piece to echo too when given.
// False when that rest could not be read.
bool carry_over_rest_of_line(TextWriter& work, TextReader& control,
                             const std::function<void(std::string_view)>& echo = {});

#endif  // TWINFOLD_SYNC_CONTROL_RECORD_H_
