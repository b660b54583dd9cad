#include "sync/screens_fit.h"

#include "screen/screen.h"
#include "screen/screen_grid.h"
#include "screen/terminal.h"
#include "screen/text_cells.h"

namespace {

constexpr int kUnbounded = 1 << 28;  // columns of a row no text reaches the end of

// The cursor of one print call, moved as model_print moves it.
class PrintCursor {
 public:
  PrintCursor(int cols, TextEnd at) : cols_(cols), at_(at) {}

  void put(TextChar t) {
    if (t.width == 0) {  // a combining mark joins the base just written, or is a stand-in
      if (joint_rows_ == at_.rows && joint_end_ == at_.col && marks_ < kMaxMarks) {
        ++marks_;
        return;
      }
      t = replacement_char();
    }
    if (t.width == 2 && at_.col == cols_) advance(1);  // a blank, the character on the next row
    joint_rows_ = t.base ? at_.rows : -1;
    joint_end_ = at_.col + t.width;
    marks_ = 0;
    advance(t.width);
  }
  TextEnd at() const { return at_; }
  // Cells written on an unbounded row.
  int cells() const { return at_.col - 1; }

 private:
  void advance(int cells) {
    at_.col += cells;
    if (at_.col > cols_) {
      at_.col = 1;
      ++at_.rows;
    }
  }

  int cols_;
  TextEnd at_;
  int joint_rows_ = -1;  // the row of the base a mark may join (-1: none)
  int joint_end_ = 0;    // the column just after it
  int marks_ = 0;
};

int cells(std::string_view text) {
  return text_end(text, kUnbounded, {0, 1}).col - 1;
}

// The start of the end of text, from `from` on, that takes at most budget
// cells, never on a combining mark.
size_t start_of_end(std::string_view text, size_t from, int budget) {
  const int total = cells(text.substr(from));
  PrintCursor cursor(kUnbounded, {0, 1});
  for (size_t pos = from; pos < text.size();) {
    size_t next = pos;
    const TextChar t = next_text_char(text, &next, TextKind::kOutside);
    if (t.width != 0 && total - cursor.cells() <= budget) return pos;
    cursor.put(t);
    pos = next;
  }
  return text.size();
}

// The end of the longest start of text, up to end, that takes at most budget cells.
size_t end_of_start(std::string_view text, size_t end, int budget) {
  PrintCursor cursor(kUnbounded, {0, 1});
  size_t pos = 0;
  while (pos < end) {
    size_t next = pos;
    PrintCursor further = cursor;
    further.put(next_text_char(text, &next, TextKind::kOutside));
    if (next > end || further.cells() > budget) break;
    cursor = further;
    pos = next;
  }
  return pos;
}

}  // namespace

TextEnd text_end(std::string_view text, int cols, TextEnd at) {
  PrintCursor cursor(cols, at);
  for (size_t pos = 0; pos < text.size();)
    cursor.put(next_text_char(text, &pos, TextKind::kOutside));
  return cursor.at();
}

int text_rows(std::string_view text, int cols) {
  return text_end(text, cols, {0, 1}).rows + 1;
}

FittedText fit_text(std::string_view text, int col, int cols, TextEnd limit, std::string_view mark,
                    std::string_view after) {
  const auto fits = [&](const FittedText& f) {
    TextEnd end = text_end(f.head, cols, {0, col});
    if (f.cut) end = text_end(f.tail, cols, text_end(mark, cols, end));
    end = text_end(after, cols, end);
    return end.rows < limit.rows || (end.rows == limit.rows && end.col <= limit.col);
  };
  const FittedText whole{text, {}, false};
  if (fits(whole)) return whole;
  const size_t slash = text.rfind('/');
  const size_t name = slash == std::string_view::npos ? 0 : slash;
  // Cells for the start and the end; fewer when wide characters at a row's
  // end leave blanks, or the cut parts' marks count otherwise.
  const int room = limit.rows * cols + limit.col - col - cells(mark) - cells(after);
  for (int r = room; r > 0; --r) {
    const size_t tail = start_of_end(text, name, r / 2);
    const size_t head = end_of_start(text, tail, r - cells(text.substr(tail)));
    const FittedText f{text.substr(0, head), text.substr(tail), true};
    if (fits(f)) return f;
  }
  return {{}, {}, true};
}

std::string_view cut_mark() {
  return terminal_utf8() ? kCutMark : "...";
}

int print_fitted(const FittedText& text, std::string_view mark) {
  const int written = screen_print_outside(text.head);
  if (!text.cut) return written;
  return written + screen_print(mark) + screen_print_outside(text.tail);
}
