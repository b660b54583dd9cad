#include "sync/run_event.h"

#include <cstdio>

#include "screen/quote.h"
#include "screen/text_cells.h"
#include "sync/control_record.h"

void append_styled_path(std::string& out, std::string_view path, PathStyle style) {
  switch (style) {
    case PathStyle::kQuoted:
      append_quoted(out, path);
      return;
    case PathStyle::kShown:
      append_shown(out, path);
      return;
    case PathStyle::kEscaped: {
      const size_t at = out.size();
      out.resize(at + escaped_path_length(path));
      write_escaped_path(path, out.data() + at);
      return;
    }
  }
}

namespace {
// Whether text is printable UTF-8 throughout, so that a dropped line can be
// given as it is and reads back exactly, its escapes (\040) included. Any
// other line is given in the style of a path, its backslashes too.
bool printable_line(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    const auto b = static_cast<unsigned char>(text[pos]);
    if (b >= 0x20 && b < 0x7F) {
      ++pos;
      continue;
    }
    char32_t cp = 0;
    const size_t len = decode_utf8(text, pos, &cp);
    if (len == 0 || (cp >= 0x80 && cp <= 0x9F)) return false;
    pos += len;
  }
  return true;
}

// The words between and around the paths of each kind: head A middle B tail.
struct Words {
  std::string_view head, middle, tail;
};

constexpr Words words_of(EventKind kind) {
  switch (kind) {
    case EventKind::kCopied:
    case EventKind::kMade:
      return {"copied ", " over ", ""};
    case EventKind::kWouldCopy:
      return {"would copy ", " over ", ""};
    case EventKind::kDirectoryMade:
      return {"made directory ", {}, ""};
    case EventKind::kWouldMakeDirectory:
      return {"would make directory ", {}, ""};
    case EventKind::kSameContent:
      return {"same content in ", " and ", ""};
    case EventKind::kLeftoverRemoved:
      return {"removed ", {}, ", a copy an earlier run left unfinished"};
    case EventKind::kConflictCopy:
      return {"kept a conflict copy as ", {}, ""};
    case EventKind::kWouldKeepConflictCopy:
      return {"would keep a conflict copy as ", {}, ""};
    case EventKind::kTrashed:
      return {"moved ", {}, " to the trash: "};
    case EventKind::kWouldTrash:
      return {"would move ", {}, " to the trash: "};
    case EventKind::kGoneFromBoth:
      return {"gone from both sides: ", " ", ""};
    case EventKind::kDroppedLine:
      return {"dropped the line: ", {}, ""};
    case EventKind::kWouldDropLine:
      return {"would drop the line: ", {}, ""};
    case EventKind::kUnsettled:
      return {"", " ", ": "};
    case EventKind::kOtherLinks:
    case EventKind::kSummary:
    case EventKind::kNote:
      break;
  }
  return {"", {}, ""};
}

// "TARGET had 2 other links, which keep the old content".
void append_other_links(std::string& out, const RunEvent& event, PathStyle style) {
  append_styled_path(out, event.path_a, style);
  char count[96];
  std::snprintf(count, sizeof count, " had %lld other link%s, which keep%s the old content",
                event.number, event.number == 1 ? "" : "s", event.number == 1 ? "s" : "");
  out += count;
}
}  // namespace

void append_event_text(std::string& out, const RunEvent& event, PathStyle style) {
  if (event.kind == EventKind::kOtherLinks) return append_other_links(out, event, style);
  // The log, which has no "would" to tell apart, names a file made as such.
  if (event.kind == EventKind::kMade && style == PathStyle::kEscaped) {
    out += "made ";
    append_styled_path(out, event.path_b, style);
    out += " from ";
    return append_styled_path(out, event.path_a, style);
  }
  const Words words = words_of(event.kind);
  out += words.head;
  const bool line =
      event.kind == EventKind::kDroppedLine || event.kind == EventKind::kWouldDropLine;
  if (line && printable_line(event.path_a)) {
    out += event.path_a;
    return;
  }
  if (event.kind != EventKind::kSummary && event.kind != EventKind::kNote) {
    append_styled_path(out, event.path_a, style);
  }
  if (!words.middle.empty()) {
    out += words.middle;
    append_styled_path(out, event.path_b, style);
  }
  out += words.tail;
  out += event.detail;
}
