#include "screen/text_cells.h"

#include <locale.h>
#include <wchar.h>

#include <algorithm>
#include <iterator>

namespace {

constexpr char32_t kControlPictures = 0x2400;  // U+2400 + code shows a C0 control
constexpr char32_t kDeletePicture = 0x2421;
constexpr char32_t kReplacement = 0xFFFD;  // stands in for everything else not shown

bool g_ascii_only = false;

// The columns the terminal gives cp (0 for a combining mark, -1 for none),
// by the C library's table under a UTF-8 locale whatever the program's own
// locale is.
int char_width(char32_t cp) {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  if (utf8 == locale_t{}) {
    // No UTF-8 locale: only the Latin, Greek and Cyrillic letters and their accents.
    if ((cp >= 0x300 && cp < 0x370) || (cp >= 0x483 && cp < 0x48A)) return 0;
    return cp >= 0xA0 && cp < 0x530 ? 1 : -1;
  }
  const locale_t old = uselocale(utf8);
  const int width = wcwidth(static_cast<wchar_t>(cp));
  uselocale(old);
  return width;
}

// The zero-width format characters: invisible, and the bidirectional ones
// reorder the text around them, so they are shown as stand-ins, never joined
// to a character as marks are.
constexpr struct {
  char32_t first, last;
} kFormatChars[] = {
    {0x061C, 0x061C},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
    {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

bool format_char(char32_t cp) {
  return std::any_of(std::begin(kFormatChars), std::end(kFormatChars),
                     [cp](const auto& r) { return cp >= r.first && cp <= r.last; });
}

TextChar glyph_char(char32_t cp, int width, bool base) {
  TextChar t{-1, width, base, {}, 0};
  if (cp < 0x80) {
    t.glyph[0] = static_cast<char>(cp);
    t.len = 1;
  } else if (cp < 0x800) {
    t.glyph[0] = static_cast<char>(0xC0 | (cp >> 6));
    t.glyph[1] = static_cast<char>(0x80 | (cp & 0x3F));
    t.len = 2;
  } else if (cp < 0x10000) {
    t.glyph[0] = static_cast<char>(0xE0 | (cp >> 12));
    t.glyph[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    t.glyph[2] = static_cast<char>(0x80 | (cp & 0x3F));
    t.len = 3;
  } else {
    t.glyph[0] = static_cast<char>(0xF0 | (cp >> 18));
    t.glyph[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    t.glyph[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    t.glyph[3] = static_cast<char>(0x80 | (cp & 0x3F));
    t.len = 4;
  }
  return t;
}

TextChar stand_in(char32_t cp) {
  return glyph_char(g_ascii_only ? kAsciiStandIn : cp, 1, false);
}

}  // namespace

size_t decode_utf8(std::string_view text, size_t pos, char32_t* cp) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[pos + i]); };
  const unsigned char lead = byte(0);
  size_t len = 0;
  unsigned char lo = 0x80;  // bounds of the second byte exclude overlongs and surrogates
  unsigned char hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (text.size() - pos < len) return 0;
  if (byte(1) < lo || byte(1) > hi) return 0;
  char32_t value = lead & (0x7F >> len);
  for (size_t i = 1; i < len; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(i) & 0x3F);
  }
  *cp = value;
  return len;
}

TextChar next_text_char(std::string_view text, size_t* pos, TextKind kind) {
  const auto b = static_cast<unsigned char>(text[*pos]);
  if (b < 0x80) {
    ++*pos;
    const bool interpreted = b == 7 || b == 8 || b == 10 || b == 13;
    if (interpreted && kind == TextKind::kProgram) return TextChar{b, 0, false, {}, 0};
    if (b < 0x20) return stand_in(kControlPictures + b);
    if (b == 0x7F) return stand_in(kDeletePicture);
    return glyph_char(b, 1, true);
  }
  char32_t cp = 0;
  const size_t len = decode_utf8(text, *pos, &cp);
  if (len == 0) {
    ++*pos;  // each byte of a broken sequence is a cell of its own
    return stand_in(kReplacement);
  }
  *pos += len;
  if (g_ascii_only) return stand_in(cp);  // one cell for the whole character, as ls -q shows it
  const int width = cp >= 0xA0 ? char_width(cp) : -1;  // C1 controls have none
  if (width == 1 || width == 2) return glyph_char(cp, width, true);
  if (width == 0 && !format_char(cp)) return glyph_char(cp, 0, false);
  return stand_in(kReplacement);
}

TextChar replacement_char() {
  return stand_in(kReplacement);
}

void text_cells_ascii_only(bool on) {
  g_ascii_only = on;
}
