#include "sync/control_record.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>

#include "os/text_file.h"

ReadStatus read_record_text(TextReader& control, RecordBuffer& control_rec, size_t kept) {
  const size_t n = kept + text_read_line(control, control_rec.text + kept, kRecordChars - kept);
  if (!control.failure.ok()) return ReadStatus::kError;  // the line it cut is never processed
  if (n == 0) return ReadStatus::kEnd;
  control_rec.text[n] = '\0';
  control_rec.len = n;
  control_rec.too_long = false;
  if (n == kRecordChars && control_rec.text[n - 1] != '\n') {
    int next = text_peekc(control);
    if (!control.failure.ok()) return ReadStatus::kError;
    control_rec.too_long = next != kTextEnd;
  }
  return ReadStatus::kRecord;
}

ReadStatus read_control_record(TextReader& control, RecordBuffer& control_rec, ControlRecord& rec) {
  const ReadStatus status = read_record_text(control, control_rec);
  if (status == ReadStatus::kRecord) split_control_line(control_rec, rec);
  return status;
}

// A blank or a tab: what separates the fields.
static bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

// Copies the field at text[*for_x] up to a blank or tab (or to the end when
// to_end) into field, advancing *for_x; the text ends at LF or NUL.
static void take_field(const char* text, size_t end, size_t* for_x, char* field, bool to_end) {
  size_t for_xx = 0;
  while (*for_x < end && (to_end || !is_blank(text[*for_x]))) field[for_xx++] = text[(*for_x)++];
  field[for_xx] = '\0';
}

static void skip_blanks(const char* text, size_t end, size_t* for_x) {
  while (*for_x < end && is_blank(text[*for_x])) ++*for_x;
}

namespace {
struct Escape {
  char byte;
  std::string_view code;  // the three octal digits after the backslash
};
constexpr Escape kEscapes[] = {
    {' ', "040"}, {'\t', "011"}, {'\n', "012"}, {'\r', "015"}, {'\\', "134"},
};
constexpr Escape kLeadingHash = {'#', "043"};

// The byte the escape at text[at] stands for, or 0 when none stands there.
char escaped_byte(std::string_view text, size_t at) {
  if (text[at] != '\\' || text.size() - at < 4) return 0;
  const std::string_view code = text.substr(at + 1, 3);
  for (const Escape& e : kEscapes) {
    if (code == e.code) return e.byte;
  }
  return at == 0 && code == kLeadingHash.code ? kLeadingHash.byte : 0;
}

// The code that path[at] is written with, or nothing when it stands as itself.
std::string_view escape_code(std::string_view path, size_t at) {
  const char c = path[at];
  if (c == '\\') return escaped_byte(path, at) != 0 ? "134" : "";
  if (c == '#' && at == 0) return kLeadingHash.code;
  for (const Escape& e : kEscapes) {
    if (c == e.byte) return e.code;
  }
  return "";
}
}  // namespace

size_t escaped_path_length(std::string_view path) {
  size_t n = path.size();
  for (size_t i = 0; i < path.size(); ++i) {
    if (!escape_code(path, i).empty()) n += 3;
  }
  return n;
}

char* write_escaped_path(std::string_view path, char* out) {
  for (size_t i = 0; i < path.size(); ++i) {
    const std::string_view code = escape_code(path, i);
    if (code.empty()) {
      *out++ = path[i];
      continue;
    }
    *out++ = '\\';
    out = std::copy(code.begin(), code.end(), out);
  }
  return out;
}

void decode_path(char* field) {
  const std::string_view text = field;
  size_t w = 0;
  for (size_t r = 0; r < text.size(); ++w) {
    const char byte = escaped_byte(text, r);
    field[w] = byte != 0 ? byte : text[r];
    r += byte != 0 ? 4 : 1;
  }
  field[w] = '\0';
}

void split_control_line(const RecordBuffer& control_rec, ControlRecord& rec) {
  const char* text = control_rec.text;
  size_t end = 0;
  while (end < control_rec.len && text[end] != '\n' && text[end] != '\0') ++end;
  size_t for_x = 0;
  take_field(text, end, &for_x, rec.file_name_a, false);
  skip_blanks(text, end, &for_x);
  take_field(text, end, &for_x, rec.file_name_b, false);
  skip_blanks(text, end, &for_x);
  take_field(text, end, &for_x, rec.date_of_rec, false);
  skip_blanks(text, end, &for_x);
  take_field(text, end, &for_x, rec.time_of_rec, false);
  skip_blanks(text, end, &for_x);
  take_field(text, end, &for_x, rec.size_of_rec, true);
  decode_path(rec.file_name_a);
  decode_path(rec.file_name_b);
  rec.too_long = control_rec.too_long;
}

bool is_carried_line(const RecordBuffer& control_rec) {
  size_t i = 0;
  while (i < control_rec.len && is_blank(control_rec.text[i])) ++i;
  if (i == control_rec.len) return !control_rec.too_long;  // no line end after the last line
  const char c = control_rec.text[i];
  return c == '#' || (c == '\n' && !control_rec.too_long);
}

static bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Whether text has the shape of pattern, in which '9' stands for any digit.
static bool has_shape(const char* text, std::string_view pattern) {
  for (char p : pattern) {
    const char c = *text++;
    if (p == '9' ? !is_digit(c) : c != p) return false;
  }
  return *text == '\0';
}

// Nothing, or a decimal number with an optional sign; then only blanks and tabs.
static bool is_optional_size(const char* text) {
  if (*text == '-' || *text == '+') {
    if (!is_digit(*++text)) return false;
  }
  while (is_digit(*text)) ++text;
  while (is_blank(*text)) ++text;
  return *text == '\0';
}

bool names_a_pair(const ControlRecord& rec) {
  if (rec.too_long) return false;
  if (rec.date_of_rec[0] == '\0' && rec.time_of_rec[0] == '\0' && rec.size_of_rec[0] == '\0')
    return true;
  if (!has_shape(rec.date_of_rec, "9999-99-99") || !has_shape(rec.time_of_rec, "99:99:99"))
    return false;
  return is_optional_size(rec.size_of_rec);
}

static size_t padded(size_t len, size_t width) {
  return len < width ? width : len;
}

// The settled line's length for fields of these lengths.
static size_t settled_length(size_t a_len, size_t b_len, size_t stamp_len, size_t size_len) {
  return padded(a_len, kPathWidth) + 1 + padded(b_len, kPathWidth) + 1 + stamp_len + 1 +
         padded(size_len, kSizeWidth) + 1;
}

// The decimal digits of size, a '-' first when negative; their count.
static size_t decimal(int64_t size, char (&out)[21]) {
  return static_cast<size_t>(std::to_chars(out, out + sizeof out, size).ptr - out);
}

bool control_line_fits(const char* path_a, const char* path_b, const char* stamp_text,
                       int64_t size) {
  char digits[21];
  return settled_length(escaped_path_length(path_a), escaped_path_length(path_b),
                        std::strlen(stamp_text), decimal(size, digits)) <= kRecordChars;
}

// "%-50s %-50s %s %10lld\n" of the escaped paths, put together piece by piece.
bool format_control_line(RecordBuffer& control_rec, const char* path_a, const char* path_b,
                         const char* stamp_text, int64_t size) {
  const std::string_view a = path_a, b = path_b, stamp = stamp_text;
  char digits[21];
  const std::string_view size_text(digits, decimal(size, digits));
  const size_t a_len = escaped_path_length(a), b_len = escaped_path_length(b);
  if (settled_length(a_len, b_len, stamp.size(), size_text.size()) > kRecordChars) return false;
  char* out = control_rec.text;
  auto put = [&](std::string_view text, size_t width, bool right) {
    const size_t fill = text.size() < width ? width - text.size() : 0;
    if (right) out = std::fill_n(out, fill, ' ');
    out = std::copy(text.begin(), text.end(), out);
    if (!right) out = std::fill_n(out, fill, ' ');
  };
  // A path is padded by the length of its escaped form.
  auto put_path = [&](std::string_view path, size_t len) {
    out = write_escaped_path(path, out);
    out = std::fill_n(out, len < size_t{kPathWidth} ? kPathWidth - len : 0, ' ');
  };
  put_path(a, a_len);
  *out++ = ' ';
  put_path(b, b_len);
  *out++ = ' ';
  put(stamp, 0, false);
  *out++ = ' ';
  put(size_text, kSizeWidth, true);
  *out++ = '\n';
  *out = '\0';
  control_rec.len = static_cast<size_t>(out - control_rec.text);
  control_rec.too_long = false;
  return true;
}

void write_control_record(TextWriter& work, const RecordBuffer& control_rec) {
  text_write(work, std::string_view(control_rec.text, control_rec.len));
}

bool carry_over_rest_of_line(TextWriter& work, TextReader& control,
                             const std::function<void(std::string_view)>& echo) {
  char block[4096];
  for (;;) {
    const size_t n = text_read_line(control, block, sizeof block);
    if (!control.failure.ok()) return false;
    text_write(work, std::string_view(block, n));
    if (echo && n > 0) echo(std::string_view(block, n));
    if (n < sizeof block || block[n - 1] == '\n') return true;
  }
}

void copy_record(RecordBuffer& to, const RecordBuffer& from) {
  std::memcpy(to.text, from.text, from.len);
  to.text[from.len] = '\0';
  to.len = from.len;
  to.too_long = from.too_long;
}
