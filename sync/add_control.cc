/*
 * Reads the control file in two passes, first decoded into path pairs, then as raw bytes for the
 * work file. copy_lines_as_read hands back through text_end the offset where copy_after_text must
 * start, so lines from write_pair_line can go between the two copies. Both copies read by explicit
 * offset, so the file position does not matter to them. write_pair_line checks no length, so
 * pair_line_fits comes first.
 */
#include "sync/add_control.h"

#include <linux/limits.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "sync/control_reader.h"
#include "sync/control_record.h"

namespace {

constexpr char kCtrlZ = 0x1A;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// The longest stamp text and size a settled line can hold.
constexpr const char* kWidestStamp = "2107-12-31 23:59:58";
constexpr int64_t kWidestSize = std::numeric_limits<int64_t>::max();

// pread until it reads or fails for good.
ssize_t read_at(int fd, char* buf, size_t size, off_t at) {
  for (;;) {
    const ssize_t n = ::pread(fd, buf, size, at);
    if (n >= 0 || errno != EINTR) return n;
  }
}

}  // namespace

bool read_named_paths(TextReader& control,
                      const std::function<void(std::string_view, std::string_view)>& note) {
  ControlReader reader(control);
  const auto line = std::make_unique<RecordBuffer>();
  const auto fields = std::make_unique<ControlRecord>();
  TextWriter discard;
  text_open_discard(discard);
  for (;;) {
    const ReadStatus status = reader.next(*line, *fields);
    if (status != ReadStatus::kRecord) return status == ReadStatus::kEnd;
    // The paths of a cut line are not noted; its rest is drained into discard and the reader told
    // so before the loop asks for the next record.
    if (line->too_long) {
      if (!carry_over_rest_of_line(discard, reader.text())) return false;
      reader.rest_taken();
      continue;
    }
    if (is_carried_line(*line)) continue;
    note(fields->file_name_a, fields->file_name_b);
  }
}

Status copy_lines_as_read(int fd, TextWriter& work, off_t* text_end) {
  std::vector<char> buf(kStreamBlock);
  off_t at = 0;
  char last = '\n';  // of the text, carriage returns aside: no text needs no line end
  for (;;) {
    const ssize_t n = read_at(fd, buf.data(), buf.size(), at);
    if (n < 0) return status_failed("read", errno);
    if (n == 0) break;
    const std::string_view block(buf.data(), static_cast<size_t>(n));
    const size_t end = block.find(kCtrlZ);
    const std::string_view text = block.substr(0, end);
    text_write_raw(work, text);
    // A block of nothing but carriage returns leaves last as the earlier block set it.
    const size_t kept = text.find_last_not_of('\r');
    if (kept != std::string_view::npos) last = text[kept];
    // Counts source text alone: for "a b" and then Ctrl-Z, at ends as 3, the offset of the Ctrl-Z,
    // and the line end added below is not counted.
    at += static_cast<off_t>(text.size());
    if (end != std::string_view::npos) break;
  }
  *text_end = at;
  // A byte-order mark alone is no line.
  char head[kByteOrderMark.size()];
  const bool mark_only = at == static_cast<off_t>(kByteOrderMark.size()) &&
                         read_at(fd, head, sizeof head, 0) == at &&
                         std::string_view(head, sizeof head) == kByteOrderMark;
  if (last != '\n' && !mark_only) text_write(work, "\n");
  return status_ok();
}

Status copy_after_text(int fd, off_t text_end, TextWriter& work) {
  std::vector<char> buf(kStreamBlock);
  for (off_t at = text_end;;) {
    const ssize_t n = read_at(fd, buf.data(), buf.size(), at);
    if (n < 0) return status_failed("read", errno);
    if (n == 0) return status_ok();
    text_write_raw(work, std::string_view(buf.data(), static_cast<size_t>(n)));
    at += n;
  }
}

bool pair_line_fits(std::string_view path_a, std::string_view path_b) {
  // PATH_MAX includes the terminating null, so a path has at most PATH_MAX - 1 bytes.
  if (path_a.size() >= PATH_MAX || path_b.size() >= PATH_MAX) return false;
  const std::string a(path_a), b(path_b);
  return control_line_fits(a.c_str(), b.c_str(), kWidestStamp, kWidestSize);
}

void write_pair_line(TextWriter& work, std::string_view path_a, std::string_view path_b) {
  // Filled with spaces, so the separator is already in place and end + 1 steps over it. Escaped
  // lengths of 3 and 5 give 10 bytes: the space at index 3, the line end at 9.
  std::string line(escaped_path_length(path_a) + 1 + escaped_path_length(path_b) + 1, ' ');
  char* end = write_escaped_path(path_a, line.data());
  end = write_escaped_path(path_b, end + 1);
  *end = '\n';
  text_write(work, line);
}
