/*
 * Writes text to a descriptor with printable UTF-8 as it is and every other byte, and the
 * backslash, as a three-digit octal escape. The output is gathered in a fixed buffer, flushed when
 * the next piece might not fit; the first failed write ends it.
 */
#include "platform/quote.h"

#include <cstddef>

#include "platform/fd.h"

namespace {
// The length of the valid, printable UTF-8 sequence at text[pos], or 0.
size_t printable_sequence(std::string_view text, size_t pos) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead >= 0x20 && lead < 0x7F && lead != '\\') return 1;
  size_t len;
  unsigned cp;
  // C0 and C1 could only start overlong forms of ASCII, so two-byte leads begin at C2 and need no
  // check below.
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2;
    cp = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3;
    cp = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4;
    cp = lead & 0x07u;
  } else {
    return 0;
  }
  if (pos + len > text.size()) return 0;
  for (size_t i = 1; i < len; ++i) {
    if ((byte(pos + i) & 0xC0u) != 0x80u) return 0;
    cp = (cp << 6) | (byte(pos + i) & 0x3Fu);
  }
  // E0 80 AF, for example, decodes to 0x2F, which is below 0x800 and so is refused.
  const bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
  const bool c1 = cp >= 0x80 && cp <= 0x9F;
  const bool invalid = (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF;
  return overlong || c1 || invalid ? 0 : len;
}
}  // namespace

Status write_quoted(int fd, std::string_view text) {
  char out[1024];
  size_t n = 0;
  for (size_t pos = 0; pos < text.size();) {
    if (n + 4 > sizeof out) {  // room for the longest sequence or one escape
      const Status wrote = write_all(fd, {out, n});
      if (!wrote.ok()) return wrote;
      n = 0;
    }
    const size_t len = printable_sequence(text, pos);
    if (len > 0) {
      for (size_t i = 0; i < len; ++i) out[n++] = text[pos + i];
      pos += len;
      continue;
    }
    // Only one byte is consumed, and the next is judged afresh. 0x1B becomes \033, and a
    // backslash, 0x5C, becomes \134.
    const auto b = static_cast<unsigned char>(text[pos++]);
    out[n++] = '\\';
    out[n++] = static_cast<char>('0' + (b >> 6));
    out[n++] = static_cast<char>('0' + ((b >> 3) & 7));
    out[n++] = static_cast<char>('0' + (b & 7));
  }
  return write_all(fd, {out, n});
}
