// Feeds arbitrary text, cursor moves, wipes and resizes to the screen model
// and renders each step: the cursor must stay inside the grid, a wide
// character's halves stay together, no cell beyond a row's ink holds text,
// the frame brings the shown grid to the model, and a frame may hold no
// control byte but the renderer's own cursor placements, scroll line feeds,
// clears and bell.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "screen/screen_grid.h"
#include "screen/screen_render.h"

namespace {
ScreenModel model;
ShownGrid shown;
Frame frame;

// Takes one UTF-8 character from the frame; false on invalid UTF-8 or a C1 control.
bool take_char(std::string_view s, size_t* pos) {
  const auto b = static_cast<unsigned char>(s[*pos]);
  int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (len == 0 || *pos + len > s.size()) return false;
  char32_t cp = len == 1 ? b : b & (0x7F >> len);
  for (int i = 1; i < len; ++i) {
    const auto c = static_cast<unsigned char>(s[*pos + i]);
    if ((c & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (c & 0x3F);
  }
  *pos += len;
  return !(cp >= 0x80 && cp <= 0x9F);
}

void check_frame() {
  if (frame.overflow) abort();
  const std::string_view s(frame.bytes, frame.len);
  for (size_t pos = 0; pos < s.size();) {
    const auto b = static_cast<unsigned char>(s[pos]);
    if (b == 0x1B) {  // only "ESC [ digits ; digits H|r" and "ESC [ 2 J|K"
      if (pos + 1 >= s.size() || s[pos + 1] != '[') abort();
      pos += 2;
      const size_t params = pos;
      while (pos < s.size() && ((s[pos] >= '0' && s[pos] <= '9') || s[pos] == ';')) ++pos;
      if (pos >= s.size()) abort();
      const bool clear = (s[pos] == 'J' || s[pos] == 'K') && s.substr(params, pos - params) == "2";
      if (s[pos] != 'H' && s[pos] != 'r' && !clear) abort();
      ++pos;
    } else if (b == '\n' || b == '\a') {
      ++pos;
    } else if (b < 0x20 || b == 0x7F || !take_char(s, &pos)) {
      abort();
    }
  }
}

void check_cursor() {
  if (model.row < 1 || model.row > model.rows || model.col < 1 || model.col > model.cols) abort();
}

// Every left half has its right half after it and the other way round; the
// shown grid matches every known cell of the model once the frame is built.
void check_cells() {
  for (int r = 0; r < model.rows; ++r) {
    for (int c = 0; c < model.cols; ++c) {
      const Cell& cell = model.cells[r][c];
      const bool left = cell.part == CellPart::kWideLeft;
      const bool right = cell.part == CellPart::kWideRight;
      if (cell.len > kGlyphMax || (right && cell.len != 0) || ((left || right) && model.cols < 2)) {
        abort();
      }
      if (left != (c + 1 < model.cols && model.cells[r][c + 1].part == CellPart::kWideRight)) {
        abort();
      }
      if (right != (c > 0 && model.cells[r][c - 1].part == CellPart::kWideLeft)) abort();
      const bool blank = cell_blank(cell);
      if (c >= model.ink[r] && !blank) abort();
      const Cell& seen = shown.cells[r][c];
      if (cell.len == 0 && cell.part == CellPart::kWhole) continue;
      if (seen.part != cell.part || seen.len != cell.len ||
          std::memcmp(seen.glyph, cell.glyph, cell.len) != 0) {
        abort();
      }
    }
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  model_reset(model, 1 + data[0] % 60, 1 + data[1] % 100);
  shown_reset(shown, model.rows + data[0] % 3);
  size_t pos = 2;
  // Operations: an op byte, an argument byte, then (for text) a length byte and the text.
  while (pos + 2 <= size) {
    const uint8_t op = data[pos], arg = data[pos + 1];
    pos += 2;
    size_t len = 0;
    if (op % 8 >= 3 && op % 8 <= 5 && pos < size) {
      const size_t want = data[pos++];
      len = std::min(want, size - pos);
    }
    const std::string_view text(reinterpret_cast<const char*>(data) + pos, len);
    pos += len;
    bool whole = false;
    switch (op % 8) {
      case 0:
        model_cls(model);
        break;
      case 1:
        model_locate(model, arg % 70 - 5, arg / 2 - 10);
        break;
      case 2:
        model_print_padded(model, "", arg % 90);
        break;
      case 3:
        model_print(model, text, arg & 1 ? TextKind::kOutside : TextKind::kProgram);
        break;
      case 4:
        model_console(model, text, arg & 1 ? TextKind::kOutside : TextKind::kProgram);
        break;
      case 5:
        model_print_padded(model, text, arg % 90);
        break;
      case 6:  // a resize, drawn whole as after SIGWINCH
        model_resize(model, 1 + arg % 60, 1 + (arg * 7) % 100);
        whole = true;
        break;
      case 7:
        model_clear_to(model, arg % 70);
        break;
    }
    check_cursor();
    if (whole) {
      render_whole(model, shown, model.rows + arg % 3,
                   arg & 1 ? FreshStart::kPush : FreshStart::kClear, frame);
    } else {
      render_frame(model, shown, frame);
    }
    check_frame();
    check_cells();
  }
  return 0;
}
