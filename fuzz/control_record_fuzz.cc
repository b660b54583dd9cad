// Feeds arbitrary bytes through the control file reader, splitter and work
// file writer, as a run that settles nothing does, and checks that every
// decoded path escapes and decodes back to itself and that no byte of
// a carried-over line is lost: the work file must be the input under the text
// conventions (a byte-order mark the reader takes off the first line written
// first), followed by a Ctrl-Z that ended the text and every byte after it
// as they were.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "os/fd.h"
#include "os/text_file.h"
#include "sync/control_reader.h"
#include "sync/control_record.h"

namespace {
TextReader reader;
TextWriter writer;
RecordBuffer control_rec;
ControlRecord rec;

std::string expected_work(const uint8_t* data, size_t size) {
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\r') continue;
    if (data[i] == 0x1A) return out.append(reinterpret_cast<const char*>(data) + i, size - i);
    if (data[i] == '\n') out += '\r';
    out += static_cast<char>(data[i]);
  }
  return out;
}

bool field_ok(const char* field) {
  size_t n = strnlen(field, kRecordSize);
  return n < kRecordSize && std::memchr(field, '\n', n) == nullptr;
}

// A decoded path may hold any byte but NUL, blanks and line feeds among
// them; its escaped form holds no blank, tab, line feed or carriage return,
// and decodes to the very path.
char escaped[4 * kRecordSize];
bool path_ok(const char* path) {
  const size_t n = strnlen(path, kRecordSize);
  if (n == kRecordSize) return false;
  *write_escaped_path({path, n}, escaped) = '\0';
  if (std::strpbrk(escaped, " \t\n\r") != nullptr) return false;
  decode_path(escaped);
  return std::strcmp(escaped, path) == 0;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Real files in a directory of its own: the work file is never opened through a link.
  static std::string dir;
  if (dir.empty()) {
    char tmpl[] = "/tmp/twf-fuzz-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) abort();
    dir = tmpl;
    std::atexit([] {
      unlink((dir + "/control").c_str());
      unlink((dir + "/rqx.rqx").c_str());
      rmdir(dir.c_str());
    });
  }
  const std::string in = dir + "/control", out = dir + "/rqx.rqx";
  {
    Fd fd(open(in.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    if (!fd.is_open() || !write_all(fd.get(), {reinterpret_cast<const char*>(data), size}).ok())
      abort();
  }
  if (!text_open_read(reader, in.c_str()).ok()) abort();
  unlink(out.c_str());  // the work file is only ever made new
  if (!text_open_work(writer, out.c_str()).ok()) abort();

  ControlReader lines(reader);
  for (bool first = true;; first = false) {
    // Some inputs read ahead, as the look-ahead does on a slow share.
    if (size > 0 && data[size - 1] % 2 == 0) lines.read_ahead(data[size - 1] % 7);
    const ReadStatus status = lines.next(control_rec, rec);
    if (first) text_write(writer, lines.byte_order_mark());
    if (status != ReadStatus::kRecord) break;
    if (control_rec.len == 0 || control_rec.len > kRecordChars) abort();
    // The paths write back as they read; no other field holds a line feed or overruns.
    if (!path_ok(rec.file_name_a) || !path_ok(rec.file_name_b)) abort();
    if (!field_ok(rec.date_of_rec) || !field_ok(rec.time_of_rec) || !field_ok(rec.size_of_rec))
      abort();
    write_control_record(writer, control_rec);
    if (control_rec.too_long) {
      if (!carry_over_rest_of_line(writer, lines.text())) abort();
      lines.rest_taken();
    }
  }
  if (!text_copy_after_end(reader, writer)) abort();
  if (!text_close(writer).ok()) abort();
  text_release_lock(writer);
  reader.fd.close();

  const std::string want = expected_work(data, size);
  std::string got(want.size() + 1, '\0');
  Fd fd(open(out.c_str(), O_RDONLY));
  const ssize_t n = fd.is_open() ? pread(fd.get(), got.data(), got.size(), 0) : -1;
  if (n != static_cast<ssize_t>(want.size()) || got.compare(0, want.size(), want) != 0) abort();
  return 0;
}
