/*
 * Makes outside text harmless to a terminal by walking it from left to right and appending a
 * visible form to a string. Quoting copies printable sequences whole and escapes other bytes one
 * at a time, while append_shown takes its glyphs from next_text_char.
 */
#include "screen/quote.h"

#include <cstddef>

#include "os/fd.h"
#include "screen/text_cells.h"

namespace {
// The length of the valid, printable UTF-8 sequence at text[pos], or 0.
size_t printable_sequence(std::string_view text, size_t pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  // A backslash is kept off this short path so that it gets escaped itself and cannot pass for the
  // start of an escape.
  if (lead >= 0x20 && lead < 0x7F && lead != '\\') return 1;
  char32_t cp = 0;
  const size_t len = decode_utf8(text, pos, &cp);
  return cp >= 0x80 && cp <= 0x9F ? 0 : len;  // C1 controls are escaped
}
}  // namespace

void append_quoted(std::string& out, std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    const size_t len = printable_sequence(text, pos);
    if (len > 0) {
      out.append(text.substr(pos, len));
      pos += len;
      continue;
    }
    // Only one byte is consumed, so the rest of a rejected sequence is examined afresh: C2 9B
    // becomes \302 and then \233.
    const auto b = static_cast<unsigned char>(text[pos++]);
    // Two, three and three bits give the digits: 0x1B is 0, 3, 3. The array has no terminating
    // null, hence the explicit size below.
    const char escape[4] = {'\\', static_cast<char>('0' + (b >> 6)),
                            static_cast<char>('0' + ((b >> 3) & 7)),
                            static_cast<char>('0' + (b & 7))};
    out.append(escape, sizeof escape);
  }
}

void append_shown(std::string& out, std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    const TextChar c = next_text_char(text, &pos, TextKind::kOutside);
    out.append(c.glyph, c.len);
  }
}

Status write_quoted(int fd, std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_quoted(out, text);
  return write_all(fd, out);
}
