/*
 * Shows one conflict on a cleared screen and waits until a key decides what to do with it.
 * ask_conflict first finds whether the two times differ, then has the screen drawn from the pair's
 * record and state, and reads keys until conflict_choice_of accepts one. The answer about the
 * times goes to both the drawing and the key check, so k is offered exactly when it is accepted.
 * Nothing here changes the files; the caller carries out the choice.
 */
#include "sync/conflict_screen.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>

#include "screen/keys.h"
#include "screen/screen.h"
#include "sync/reason.h"
#include "sync/screens.h"
#include "sync/screens_fit.h"

namespace {
constexpr int kEscape = 27;
constexpr int kCtrlC = 3;
constexpr int kPathCol = 4;
// show_conflict finds the line for k by its first two characters, so they must stay as they are.
constexpr std::string_view kKeyLines[] = {
    "a  keep A: A is copied over B, B is first kept as its conflict copy",
    "b  keep B: B is copied over A, A is first kept as its conflict copy",
    "k  keep both: the newer wins, the older becomes its conflict copy",
    "s  skip: the pair is reported and its line kept",
    "q  or Escape: skip this conflict and all that remain",
};

std::string_view text_of(const char* buf, size_t size) {
  return {buf, strnlen(buf, size)};
}

// What the file's stamp and size say against the recorded ones.
const char* against_record(const ControlRecord& rec, std::string_view key, std::string_view keyc,
                           int64_t size) {
  if (keyc.size() <= 1) return "no recorded stamp";
  std::string_view recorded = text_of(rec.size_of_rec, sizeof rec.size_of_rec);
  recorded = recorded.substr(0, recorded.find_first_of(" \t"));
  int64_t was = -1;
  const auto [end, ec] = std::from_chars(recorded.data(), recorded.data() + recorded.size(), was);
  // A size counts as changed only if the whole field reads as a number: 120 against 130 does,
  // while an empty field or 12x says nothing.
  const bool resized = ec == std::errc() && end == recorded.data() + recorded.size() && was != size;
  // Stamps are compared as text, and an older one is reported as older whatever the size.
  if (key < keyc) return "older than the recorded stamp";
  if (key != keyc || resized) return "changed since the recorded stamp";
  return "as recorded";
}

// Rows row and row + 1: "A  PATH" (cut in its middle to two rows); row + 2
// its time, size and what changed.
void show_side(int row, char side, const char* path, const FileInfo& info, std::string_view what) {
  const std::string_view mark = cut_mark();
  const char letter[] = {side, '\0'};
  print_at(row, 1, letter);
  locate(row, kPathCol);
  print_fitted(fit_text(path, kPathCol, screen_columns(), {2, 1}, mark), mark);
  // Stays empty if the time cannot be converted; the size is still shown.
  char when[32] = "";
  struct tm local = {};
  const time_t sec = info.mtime.tv_sec;
  if (localtime_r(&sec, &local) != nullptr)
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
  char line[160];
  std::snprintf(line, sizeof line, "%s   %lld bytes   %.*s", when,
                static_cast<long long>(info.size), static_cast<int>(what.size()), what.data());
  print_at(row + 2, kPathCol, line);
}

void show_conflict(const ControlRecord& rec, const PairState& st, long number, long count,
                   bool orderable) {
  cls();
  char head[96];
  std::snprintf(head, sizeof head, "TWINFOLD   conflict %ld of %ld", number, count);
  print_at(2, 1, head);
  print_at(3, 1, reason_text(st.reason).text);
  const std::string_view keyc = text_of(st.keyc, sizeof st.keyc);
  show_side(5, 'A', rec.file_name_a, st.a,
            against_record(rec, text_of(st.keya, sizeof st.keya), keyc, st.fsa));
  show_side(9, 'B', rec.file_name_b, st.b,
            against_record(rec, text_of(st.keyb, sizeof st.keyb), keyc, st.fsb));
  int row = 14;
  for (const std::string_view line : kKeyLines) {
    if (line.starts_with("k ") && !orderable) {
      print_at(row++, 1, "   (k is not offered: both files have the same time)");
      continue;
    }
    print_at(row++, 1, line);
  }
  print_at(21, 1, "Your choice: ");
}
}  // namespace

bool conflict_choice_of(int key, bool orderable, ConflictChoice* choice) {
  switch (key) {
    case 'a':
    case 'A':
      *choice = ConflictChoice::kKeepA;
      return true;
    case 'b':
    case 'B':
      *choice = ConflictChoice::kKeepB;
      return true;
    case 'k':
    case 'K':
      *choice = ConflictChoice::kKeepBoth;
      // choice is set even where k is refused, so a caller may use it only after true.
      return orderable;
    case 's':
    case 'S':
      *choice = ConflictChoice::kSkip;
      return true;
    case 'q':
    case 'Q':
    case kEscape:
    case kCtrlC:
    case kKeyEnd:
      *choice = ConflictChoice::kSkipAll;
      return true;
    default:
      return false;
  }
}

ConflictChoice ask_conflict(const ControlRecord& rec, const PairState& st, long number,
                            long count) {
  // Nanoseconds count too: two files may show the same second on the screen and still have a newer
  // one.
  const bool orderable =
      st.a.mtime.tv_sec != st.b.mtime.tv_sec || st.a.mtime.tv_nsec != st.b.mtime.tv_nsec;
  show_conflict(rec, st, number, count, orderable);
  ConflictChoice choice = ConflictChoice::kSkipAll;
  for (;;) {
    const int key = get_key();
    // No key acts on a screen that is not seen, but those that end.
    const bool seen = !screen_hidden() || !keys_from_terminal();
    // While the screen is hidden and keys come from the terminal, only Escape, Ctrl-C and the end
    // of input pass; even q is dropped. Keys from elsewhere act regardless.
    if (!seen && key != kEscape && key != kCtrlC && key != kKeyEnd) continue;
    if (conflict_choice_of(key, orderable, &choice)) return choice;
  }
}
