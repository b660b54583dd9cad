// Hostile file names: control bytes, escape sequences, invalid UTF-8 and
// names that look like options are synced like any name, and the terminal
// shows them as harmless glyphs with its state untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "twinfold_e2e.h"

namespace e2e {
namespace {

struct NameCase {
  const char* name;
  std::string path;          // file A; file B is the same with "~" after it
  std::string shown;         // what the screen shows of it, cell for cell
  std::string written = {};  // as the control file holds it, when not the path itself
};
void PrintTo(const NameCase& c, std::ostream* os) {
  *os << c.name;
}

class HostileNameTest : public TwinfoldTest, public ::testing::WithParamInterface<NameCase> {};

// Each name is a pair that is copied, a pair that cannot be settled (its
// error line), and the control file's own name on the start screen.
TEST_P(HostileNameTest, IsSyncedLikeAnyNameAndShownAsHarmlessGlyphs) {
  const NameCase& c = GetParam();
  const std::string a = c.path;
  const std::string b = c.path + "~";
  const std::string control = c.path + ".list";
  const std::string content = "the content of " + std::string(c.name);
  ASSERT_TRUE(make_file(dir / a, content, kBase + 100));
  const std::string w_a = c.written.empty() ? c.path : c.written, w_b = w_a + "~";
  const std::string unsettled = "gone" + w_a + " x\n";
  ASSERT_TRUE(write_file(dir / control, unsettled + w_a + " " + w_b + "\n"));

  Screen start;
  // After "--", a control file's name that begins with '-' is no option.
  auto s = start_at_prompt(twinfold({"--", control}), &start);
  EXPECT_TRUE(is_start_screen(start, c.shown + ".list"));
  const std::string modes = s->terminal_modes();
  Screen prompt;
  run_to_closing_prompt(*s, &prompt);
  EXPECT_TRUE(rows_blank(prompt, 1, 4));
  EXPECT_EQ(prompt.row(5), at(10, "working on")) << prompt.dump();
  EXPECT_EQ(prompt.row(6), c.shown) << prompt.dump();
  EXPECT_EQ(prompt.row(7), c.shown + "~") << prompt.dump();
  EXPECT_TRUE(rows_blank(prompt, 8, 14));
  // The error line is the line as read: an escaped name shows its escapes.
  const std::string line_shown = c.written.empty() ? c.shown : c.written;
  EXPECT_EQ(prompt.row(15), at(10, "error with gone" + line_shown + " x")) << prompt.dump();
  EXPECT_EQ(prompt.row(16), at(10, "both files are missing")) << prompt.dump();
  EXPECT_TRUE(rows_blank(prompt, 17, 19));
  EXPECT_TRUE(is_summary(prompt, 2, 1, 0, 1));
  EXPECT_TRUE(rows_blank(prompt, 21, 23));
  EXPECT_TRUE(at_closing_prompt(prompt)) << prompt.dump();
  EXPECT_EQ(prompt.cursor_row, 24);
  EXPECT_EQ(prompt.cursor_col, 35);
  // No attribute, title, bell or mode reached the terminal.
  EXPECT_EQ(s->tmux({"capture-pane", "-p", "-e", "-t", "t"}),
            s->tmux({"capture-pane", "-p", "-t", "t"}));
  EXPECT_EQ(s->terminal_modes(), modes);
  s->send_keys("Enter");
  EXPECT_EQ(s->exit_status(), 1);
  EXPECT_EQ(s->unread_input(), "") << "the terminal answered a name";
  // The record below the closing screen shows the name with the same glyphs,
  // and it too reached the terminal as text alone.
  // (A name written with escapes is decoded at the start of its field only.)
  const Screen closing = closing_screen_of(*s);
  if (c.written.empty()) {
    EXPECT_EQ(closing.row(12), "twinfold: gone" + c.shown + " x: both files are missing")
        << closing.dump();
  }
  EXPECT_TRUE(closing.row(12).ends_with(" x: both files are missing")) << closing.dump();
  EXPECT_EQ(s->tmux({"capture-pane", "-p", "-e", "-t", "t"}),
            s->tmux({"capture-pane", "-p", "-t", "t"}));
  // The title, the bell and the screen modes; the key modes are the program's
  // own, given back as it ended.
  const std::string modes_after = s->terminal_modes();
  EXPECT_EQ(modes_after.substr(0, modes_after.find(" keypad=")),
            modes.substr(0, modes.find(" keypad=")));

  EXPECT_EQ(read_file(dir / b), content);
  EXPECT_EQ(mtime_of(dir / b).tv_sec, kBase + 100);
  EXPECT_EQ(read_file(dir / control), "gone" + w_a + " x\r\n" +
                                          settled_line(w_a, w_b, stamp_text(kBase + 100),
                                                       static_cast<long long>(content.size())));
  std::vector<std::string> files = {a, b, control};
  std::sort(files.begin(), files.end());
  EXPECT_EQ(names_in(dir.path()), files);
}

INSTANTIATE_TEST_SUITE_P(
    Names, HostileNameTest,
    ::testing::Values(
        // A tab separates a control line's fields: a vertical tab stands for it.
        NameCase{"vertical_tab", "vtab\vhere.txt", "vtab\u240bhere.txt"},
        NameCase{"utf8", "\u00dcbergr\u00f6\u00dfe-\u041f\u0440\u0438\u0432\u0435\u0442-\u03bb.txt",
                 "\u00dcbergr\u00f6\u00dfe-\u041f\u0440\u0438\u0432\u0435\u0442-\u03bb.txt"},
        NameCase{"invalid_utf8", "bad\xff\xfe\xc3(\xc0\xaf\xed\xa0\x80.txt",
                 "bad\ufffd\ufffd\ufffd(\ufffd\ufffd\ufffd\ufffd\ufffd.txt"},
        NameCase{"leading_dash", "--help", "--help"}, NameCase{"lone_dash", "-", "-"},
        NameCase{"csi", "csi\x1b[2J\x1b[31m\x1b[6n\x1b[?1049h.txt",
                 "csi\u241b[2J\u241b[31m\u241b[6n\u241b[?1049h.txt"},
        NameCase{"osc", "osc\x1b]0;pwned\x07\x1b]2;pwned\x1b\\.txt",
                 "osc\u241b]0;pwned\u2407\u241b]2;pwned\u241b\\.txt"},
        NameCase{"dcs", "dcs\x1bPtmux;\x1b\x1b]0;pwned\x07\x1b\\.txt",
                 "dcs\u241bPtmux;\u241b\u241b]0;pwned\u2407\u241b\\.txt"},
        NameCase{"backspaces_and_bells", "bs\b\b\bbell\x07\x07.txt",
                 "bs\u2408\u2408\u2408bell\u2407\u2407.txt"},
        NameCase{"c1_controls",
                 "c1\x9b"
                 "2J\xc2\x9b"
                 "2J\xc2\x9d"
                 "0;pwned\xc2\x9c.txt",
                 "c1\ufffd2J\ufffd2J\ufffd0;pwned\ufffd.txt"},
        NameCase{"shift_out_and_delete", "\x0e\x0fso\x7f.txt", "\u240e\u240fso\u2421.txt"},
        // Blanks, tabs, line ends and a leading '#' are written as escapes and
        // shown decoded, each control byte as its stand-in.
        NameCase{"escaped_separators", "#a b\tc\nd\re.txt", "#a b\u2409c\u240ad\u240de.txt",
                 "\\043a\\040b\\011c\\012d\\015e.txt"},
        NameCase{"backslash_escape_in_name", "x\\040y.txt", "x\\040y.txt", "x\\134040y.txt"}),
    [](const auto& info) { return std::string(info.param.name); });
}  // namespace
}  // namespace e2e
