// The run in a real terminal: start screen, the keys at both prompts, the
// failure reports, the progress display, the control file's replacement.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "twinfold_e2e.h"

namespace e2e {
namespace {

using RunTest = TwinfoldTest;

// ---- The start screen and what the first key does

struct StartCase {
  // Becomes the suffix of the test's name through the generator in INSTANTIATE_TEST_SUITE_P, so it
  // must be unique among the cases and hold only ASCII letters, digits and underscores, as
  // GoogleTest requires. The other case structs here follow the same rule.
  const char* name;
  std::vector<std::string> args;
  std::string row11;
};
// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// the struct. Without it a failing case would be printed as the raw bytes of its parameter.
void PrintTo(const StartCase& c, std::ostream* os) {
  *os << c.name;
}

class StartScreenTest : public TwinfoldTest, public ::testing::WithParamInterface<StartCase> {};

// No case makes the file it names: the start screen must come up, and Escape must end with status
// 0, before it matters whether the control file can be opened.
TEST_P(StartScreenTest, ShowsTheControlPathVerbatim) {
  Screen seen;
  auto s = start_at_prompt(twinfold(GetParam().args), &seen);
  EXPECT_TRUE(is_start_screen(seen, GetParam().row11));
  s->send_keys("Escape");
  EXPECT_EQ(s->exit_status(), 0);
  EXPECT_FALSE(exists(dir / "rqx.rqx"));
}

// The percent signs would be garbled if the path served as a format string, and the shell words
// would change if a shell expanded them. "--" ends the options, so "-pairs.txt" after it is a
// path. The UTF-8 literal is split after \x9c because the "be" that follows are hex digits and
// would be read as part of the escape.
INSTANTIATE_TEST_SUITE_P(
    Paths, StartScreenTest,
    ::testing::Values(
        StartCase{"plain", {"pairs.txt"}, "pairs.txt"},
        StartCase{"percent_signs", {"100%s%d.txt"}, "100%s%d.txt"},
        StartCase{"quotes_and_blanks", {"it's a \"pair\" list.txt"}, "it's a \"pair\" list.txt"},
        StartCase{"shell_words", {"$HOME `id` \\n.txt"}, "$HOME `id` \\n.txt"},
        StartCase{"accented_and_cyrillic",
                  {"\xc3\x9c"
                   "berflu\xc3\x9f-\xd0\x9f\xd1\x80\xd0\xb8.txt"},
                  "\xc3\x9c"
                  "berflu\xc3\x9f-\xd0\x9f\xd1\x80\xd0\xb8.txt"},
        StartCase{"absolute", {"/no/such/dir/pairs.txt"}, "/no/such/dir/pairs.txt"},
        StartCase{"options_first", {"--", "-pairs.txt"}, "-pairs.txt"},
        StartCase{"dash_name_as_path", {"./-pairs.txt"}, "./-pairs.txt"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunTest, ControlBytesInTheControlPathShowAsStandIns) {
  // ESC [ 2 J would clear the terminal, the OSC sequence ended by BEL would set
  // its title; then C0, DEL, a raw C1 CSI, an invalid byte, a UTF-8 C1 CSI,
  // an accented letter, backspace, CR and LF. Each control byte or character
  // of outside text is one stand-in cell; the letter is itself.
  const std::string path =
      "ctl\x1b[2J\x1b]0;pwned\x07-\x01\x7f\x9b\xff-\xc2\x9b-\xc3\xa9\b\r\n.txt";
  Screen seen;
  auto s = start_at_prompt(twinfold({path}), &seen);
  EXPECT_TRUE(is_start_screen(seen,
                              "ctl?[2J?]0;pwned?-???"
                              "?-?-????.txt",
                              true));
  // The comparison above writes the accented letter as '?' too, so only this check shows that it
  // reaches the screen as itself.
  EXPECT_NE(seen.row(11).find("-\xc3\xa9"), std::string::npos) << seen.dump();
  EXPECT_EQ(s->pane_title().find("pwned"), std::string::npos) << s->pane_title();
  s->send_keys("Escape");
  EXPECT_EQ(s->exit_status(), 0);
}

struct DeclineCase {
  const char* name;
  // A key name such as "Escape" or "C-c" when literal is false, otherwise the very characters to
  // type, which may be several.
  const char* key;
  bool literal;
};
void PrintTo(const DeclineCase& c, std::ostream* os) {
  *os << c.name;
}

class DeclineTest : public TwinfoldTest, public ::testing::WithParamInterface<DeclineCase> {};

// Files, terminal mode, pending input and title are all compared after the program has ended, so a
// key that only seemed to be ignored, or a mode restored too late, would show here.
TEST_P(DeclineTest, AnyKeyButEnterEndsWithNothingTouched) {
  const std::string control = "a.txt b.txt\n";
  ASSERT_TRUE(write_file(dir / "pairs.txt", control));
  ASSERT_TRUE(write_file(dir / "a.txt", "A"));
  auto s = start_at_prompt(twinfold({"pairs.txt"}));
  // Taken while the start screen is up and before the key goes out, so that the last check
  // compares the title across the key and the program's exit.
  const std::string title = s->pane_title();
  if (GetParam().literal)
    s->send_literal(GetParam().key);
  else
    s->send_keys(GetParam().key);
  // Escape alone is told from a key's sequence by a timeout; the end of the
  // program shows that the key was taken.
  EXPECT_EQ(s->exit_status(), 0);
  // The start screen must still stand after the exit: declining neither clears it nor writes over
  // it.
  Screen after = s->screen();
  EXPECT_TRUE(is_start_screen(after, "pairs.txt"));
  EXPECT_FALSE(exists(dir / "rqx.rqx"));
  EXPECT_FALSE(exists(dir / "b.txt"));
  EXPECT_EQ(read_file(dir / "pairs.txt"), control);
  EXPECT_EQ(read_file(dir / "a.txt"), "A");
  EXPECT_EQ(s->stty_before(), s->stty_after()) << "terminal mode not restored";
  // A function key arrives as several bytes. If only the first were read, the rest would end up as
  // typed text in the shell that takes over the terminal. With "qzz\r" the 'q' is the answer and
  // "zz\r" has to be thrown away.
  EXPECT_EQ(s->unread_input(), "") << "key bytes left for the shell";
  EXPECT_EQ(s->pane_title(), title);
}

// Ctrl-C is expected to act as an ordinary key with exit status 0, not to end the program by a
// signal.
INSTANTIATE_TEST_SUITE_P(
    Keys, DeclineTest,
    ::testing::Values(DeclineCase{"Escape", "Escape", false}, DeclineCase{"letter", "q", true},
                      // keys typed ahead after the one taken must not reach the shell
                      DeclineCase{"letter_and_type_ahead", "qzz\r", true},
                      DeclineCase{"Space", "Space", false}, DeclineCase{"CtrlC", "C-c", false},
                      DeclineCase{"F1", "F1", false}, DeclineCase{"Up", "Up", false},
                      DeclineCase{"F12", "F12", false}, DeclineCase{"Tab", "Tab", false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Runs that cannot start

// What stands at the control path before the run.
enum class ControlIs { kMissing, kFile, kDirectory, kFifo };
// What stands at rqx.rqx before the run.
enum class WorkIs { kMissing, kDirectory, kEarlierRun, kTheControlFile };

// The members are set by designated initializers, which must keep the order of declaration. row1
// and row2 have no default: a case that left them out would compare the screen with a null
// pointer.
struct RefusedCase {
  const char* name;
  const char* control;  // the path given
  ControlIs control_is = ControlIs::kFile;
  mode_t control_mode = 0644;  // of a control file made
  WorkIs work_is = WorkIs::kMissing;
  mode_t dir_mode = 0;  // the test directory's mode; 0 leaves it
  // Permission bits do not stop root, so the cases that expect "Permission denied" need the
  // program to run as a user the bits apply to.
  bool unprivileged = false;
  const char* row1;
  const char* row2;
  const char* redirect = "";  // of the program's standard streams, in sh
};
void PrintTo(const RefusedCase& c, std::ostream* os) {
  *os << c.name;
}

class RefusedStartTest : public TwinfoldTest, public ::testing::WithParamInterface<RefusedCase> {};

// Nothing is emptied, created or replaced, and a FIFO does not stall the program.
TEST_P(RefusedStartTest, ReportsOnTheClearedScreenAndTouchesNothing) {
  const RefusedCase& c = GetParam();
  const std::string control = dir / c.control;
  const std::string work = dir / "rqx.rqx";
  const std::string content = "a.txt b.txt\n";
  // Builds the state before the run. The two switches after the run go through the same values and
  // check that this state is still there, so a new enumerator needs a branch in all of them.
  switch (c.control_is) {
    case ControlIs::kMissing:
      break;
    case ControlIs::kFile:
      ASSERT_TRUE(write_file(control, content, c.control_mode));
      break;
    case ControlIs::kDirectory:
      ASSERT_EQ(mkdir(control.c_str(), 0755), 0);
      break;
    case ControlIs::kFifo:
      ASSERT_EQ(mkfifo(control.c_str(), 0644), 0);
      break;
  }
  // kTheControlFile has nothing to make: the control path is rqx.rqx in that case, and the switch
  // above has already written it.
  switch (c.work_is) {
    case WorkIs::kMissing:
    case WorkIs::kTheControlFile:
      break;
    case WorkIs::kDirectory:
      ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
      break;
    case WorkIs::kEarlierRun:
      ASSERT_TRUE(write_file(work, "earlier run\n"));
      break;
  }
  ASSERT_TRUE(write_file(dir / "a.txt", "A"));
  // Done once all files are in place, so that the directory's mode bears on the program's run and
  // not on the setup.
  if (c.dir_mode != 0) {
    ASSERT_EQ(chmod(dir.path().c_str(), c.dir_mode), 0);
  }

  Launch l = twinfold({c.control});
  l.unprivileged = c.unprivileged;
  // exec with redirections and no command changes the streams of the shell itself, and the program
  // started from it inherits them.
  if (*c.redirect != '\0') l.setup = std::string("exec ") + c.redirect;
  auto s = start_at_prompt(l);
  s->send_keys("Enter");
  EXPECT_EQ(s->exit_status(), 2);
  Screen seen;
  // Both rows are tested in one predicate, so they must be right on the same screen. seen then
  // holds the screen used by the checks that follow.
  EXPECT_TRUE(s->wait_for(
      [&](const Screen& sc) { return sc.row(1) == c.row1 && sc.row(2) == c.row2; }, &seen))
      << seen.dump();
  // The start screen must be gone entirely, with the cursor at the start of the row below the two
  // report lines, where the shell goes on.
  EXPECT_TRUE(rows_blank(seen, 3, kRows));
  EXPECT_EQ(seen.cursor_row, 3);
  EXPECT_EQ(seen.cursor_col, 1);
  EXPECT_EQ(s->stty_before(), s->stty_after()) << "terminal mode not restored";

  // A control file that is missing must not have been created, one that exists must keep its
  // bytes, a directory must still be empty and a FIFO must still be a FIFO.
  switch (c.control_is) {
    case ControlIs::kMissing:
      EXPECT_FALSE(exists(control));
      break;
    case ControlIs::kFile:
      EXPECT_EQ(read_file(control), content);
      break;
    case ControlIs::kDirectory:
      EXPECT_TRUE(is_directory(control));
      EXPECT_EQ(names_in(control).size(), 0u);
      break;
    case ControlIs::kFifo:
      EXPECT_TRUE(S_ISFIFO(stat_of(control).st_mode));
      break;
  }
  switch (c.work_is) {
    case WorkIs::kMissing:
      EXPECT_FALSE(exists(work));
      break;
    case WorkIs::kDirectory:
      EXPECT_TRUE(is_directory(work));
      EXPECT_EQ(names_in(work).size(), 0u);
      break;
    case WorkIs::kEarlierRun:
      EXPECT_EQ(read_file(work), "earlier run\n");
      break;
    case WorkIs::kTheControlFile:
      break;  // the control file's own check
  }
  EXPECT_FALSE(exists(dir / "b.txt"));
}

// In unreadable_control the directory is 0777, so the refusal can only come from the file's own
// mode 0200; directory_not_writable turns this round with 0755. The redirections use ">>" because
// a plain ">" would empty the file in the shell, before the program starts, and the content check
// would fail. With both streams on the control file, standard output is the one reported.
const RefusedCase kRefusedCases[] = {
    {.name = "missing_control",
     .control = "missing.txt",
     .control_is = ControlIs::kMissing,
     .row1 = "control: No such file or directory",
     .row2 = "can not open missing.txt"},
    {.name = "missing_directory",
     .control = "no/such/pairs.txt",
     .control_is = ControlIs::kMissing,
     .row1 = "control: No such file or directory",
     .row2 = "can not open no/such/pairs.txt"},
    {.name = "percent_in_missing_path",
     .control = "100%s%d.txt",
     .control_is = ControlIs::kMissing,
     .row1 = "control: No such file or directory",
     .row2 = "can not open 100%s%d.txt"},
    {.name = "unreadable_control",
     .control = "pairs.txt",
     .control_mode = 0200,
     .dir_mode = 0777,
     .unprivileged = true,
     .row1 = "control: Permission denied",
     .row2 = "can not open pairs.txt"},
    {.name = "control_is_a_directory",
     .control = "pairs.d",
     .control_is = ControlIs::kDirectory,
     .row1 = "control: Is a directory",
     .row2 = "can not open pairs.d"},
    {.name = "control_is_a_fifo",
     .control = "pairs.fifo",
     .control_is = ControlIs::kFifo,
     .row1 = "control: Not a regular file",
     .row2 = "can not open pairs.fifo"},
    {.name = "control_is_the_work_file",
     .control = "rqx.rqx",
     .work_is = WorkIs::kTheControlFile,
     .row1 = "work: it is the control file itself",
     .row2 = "can not open work file"},
    {.name = "work_file_is_a_directory",
     .control = "pairs.txt",
     .work_is = WorkIs::kDirectory,
     .row1 = "work: Is a directory",
     .row2 = "can not open work file"},
    {.name = "work_file_read_only",
     .control = "pairs.txt",
     .work_is = WorkIs::kEarlierRun,
     .dir_mode = 0777,
     .unprivileged = true,
     .row1 = "work: Permission denied",
     .row2 = "can not open work file"},
    {.name = "directory_not_writable",
     .control = "pairs.txt",
     .dir_mode = 0755,
     .unprivileged = true,
     .row1 = "work: Permission denied",
     .row2 = "can not open work file"},
    // A standard stream that writes to the work or control file would put
    // the run's reports into the new control file.
    {.name = "standard_output_is_the_work_file",
     .control = "pairs.txt",
     .work_is = WorkIs::kEarlierRun,
     .row1 = "work: standard output writes to it",
     .row2 = "can not open work file",
     .redirect = ">>rqx.rqx"},
    {.name = "standard_error_is_the_work_file",
     .control = "pairs.txt",
     .work_is = WorkIs::kEarlierRun,
     .row1 = "work: standard error writes to it",
     .row2 = "can not open work file",
     .redirect = "2>>rqx.rqx"},
    {.name = "standard_output_is_the_control_file",
     .control = "pairs.txt",
     .row1 = "control: standard output writes to it",
     .row2 = "can not open pairs.txt",
     .redirect = ">>pairs.txt"},
    {.name = "both_streams_are_the_control_file",
     .control = "pairs.txt",
     .row1 = "control: standard output writes to it",
     .row2 = "can not open pairs.txt",
     .redirect = ">>pairs.txt 2>&1"},
};

// ValuesIn copies the array, so a new row in kRefusedCases becomes a test of its own without a
// change here.
INSTANTIATE_TEST_SUITE_P(Failures, RefusedStartTest, ::testing::ValuesIn(kRefusedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Runs without records and the closing prompt

struct EmptyCase {
  const char* name;
  // Content that holds no record: either nothing at all or a Ctrl-Z first, which ends the text so
  // that the pair after it is not read as one.
  std::string control;
  const char* key;  // at the closing prompt
  bool literal;
};
void PrintTo(const EmptyCase& c, std::ostream* os) {
  *os << c.name;
}

class EmptyControlTest : public TwinfoldTest, public ::testing::WithParamInterface<EmptyCase> {};

// With no record to handle, the run goes from the start screen straight to the closing prompt,
// where any of the keys listed below must end it with status 0, Escape and Ctrl-C included.
TEST_P(EmptyControlTest, ShowsOnlyTheClosingPromptThenTheClosingScreen) {
  const EmptyCase& c = GetParam();
  ASSERT_TRUE(write_file(dir / "pairs.txt", c.control));
  auto s = start_at_prompt(twinfold({"pairs.txt"}));
  Screen prompt;
  run_to_closing_prompt(*s, &prompt);
  EXPECT_TRUE(is_bare_closing_prompt(prompt));
  if (c.literal)
    s->send_literal(c.key);
  else
    s->send_keys(c.key);
  Screen closing;
  // is_closing_screen returns a GoogleTest result that converts to bool only explicitly, hence the
  // bool(...) in the predicate. Its message explains the mismatch if the wait runs out.
  EXPECT_TRUE(s->wait_for([](const Screen& sc) { return bool(is_closing_screen(sc)); }, &closing))
      << is_closing_screen(closing).message();
  EXPECT_EQ(s->exit_status(), 0);
  EXPECT_TRUE(exists(dir / "pairs.txt"));
  // Compared byte for byte: in the Ctrl-Z case the pair and its CR LF after the mark must survive
  // as well.
  EXPECT_EQ(read_file(dir / "pairs.txt"), c.control);
  EXPECT_FALSE(exists(dir / "rqx.rqx"));
  EXPECT_EQ(s->stty_before(), s->stty_after()) << "terminal mode not restored";
  EXPECT_EQ(s->unread_input(), "") << "key bytes left for the shell";
}

// "\x1a" stands apart from "a.txt" because the 'a' is a hex digit and would be taken into the
// escape.
INSTANTIATE_TEST_SUITE_P(Keys, EmptyControlTest,
                         ::testing::Values(EmptyCase{"Enter", "", "Enter", false},
                                           EmptyCase{"Escape", "", "Escape", false},
                                           EmptyCase{"letter", "", "x", true},
                                           EmptyCase{"letter_and_type_ahead", "", "xzz\r", true},
                                           EmptyCase{"F1", "", "F1", false},
                                           EmptyCase{"CtrlC", "", "C-c", false},
                                           EmptyCase{"text_after_ctrl_z",
                                                     "\x1a"
                                                     "a.txt b.txt\r\n",
                                                     "Space", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The progress display

struct ProgressCase {
  const char* name;
  std::string control;                // pairs of missing files: carried over unchanged
  std::vector<std::string> rows6to8;  // as the closing prompt finds them
};
void PrintTo(const ProgressCase& c, std::ostream* os) {
  *os << c.name;
}

class ProgressTest : public TwinfoldTest, public ::testing::WithParamInterface<ProgressCase> {};

// Counts repetitions, not bytes or cells: thirty times the two-byte \xc3\xa9 is 60 bytes but 30
// cells. Zero or a negative n gives an empty string.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The control files hold one or two pairs, and the screen is read at the closing prompt. What rows
// 6 to 8 show is therefore the last pair, plus anything the earlier pair left behind, which would
// be the failure.
TEST_P(ProgressTest, ShowsTheLastPairAndWipesWhatWasBefore) {
  const ProgressCase& c = GetParam();
  ASSERT_TRUE(write_file(dir / "pairs.txt", c.control));
  Screen prompt;
  full_run(twinfold({"pairs.txt"}), &prompt);
  EXPECT_TRUE(rows_blank(prompt, 1, 4));
  EXPECT_EQ(prompt.row(5), at(10, "working on")) << prompt.dump();
  // Row 6 is element 0 and row 8 is element 2. The third element is empty unless a long path
  // pushes file B down a row.
  for (int r = 6; r <= 8; ++r)
    EXPECT_EQ(prompt.row(r), c.rows6to8[static_cast<size_t>(r - 6)]) << "row " << r << "\n"
                                                                     << prompt.dump();
  EXPECT_TRUE(rows_blank(prompt, 9, 14));
  // Every pair is of missing files: nothing is settled, and the control file stays as it was.
  EXPECT_EQ(read_file(dir / "pairs.txt"), c.control);
  EXPECT_FALSE(exists(dir / "rqx.rqx"));
}

const std::string k70 = repeat("l", 70);
// An 80-column row takes 79 cells with one to spare, while the 80 cells of k80 fill it to the
// edge. That one cell decides whether file B lands on row 7 or row 8.
const std::string k79 = repeat("n", 79);
const std::string k80 = repeat("w", 80);
const std::string k78 = repeat("m", 78);
// After the 78-cell path this one must be padded by cells. Padding to 78 counted in bytes would
// add only 18 blanks to its 60 bytes, covering 48 cells and leaving 30 of the old letters on the
// row.
const std::string k30e = repeat("\xc3\xa9", 30);

// In the 89-cell case the path takes row 6 and 9 cells of row 7, so its file B stands on row 8.
// The next pair needs only rows 6 and 7, and row 8 must still come out blank.
INSTANTIATE_TEST_SUITE_P(
    Paths, ProgressTest,
    ::testing::Values(
        ProgressCase{"one_pair", "a.txt b.txt\n", {"a.txt", "b.txt", ""}},
        ProgressCase{"shorter_paths_wipe_longer_ones",
                     k70 + " " + k70 + "\nshort1 short2\n",
                     {"short1", "short2", ""}},
        ProgressCase{"path_of_79_fills_its_row", "x1 y1\n" + k79 + " b\n", {k79, "b", ""}},
        // 89 cells push file B down a row: nothing of that pair stays beside the next.
        ProgressCase{"wrapped_path_leaves_nothing_behind",
                     repeat("p", 88) + "d b/f\na/s b/s\n",
                     {"a/s", "b/s", ""}},
        // The wrap and the line end skip row 7, which no longer shows the earlier pair's file B.
        ProgressCase{"path_of_80_wraps_at_once", "x1 prevb\n" + k80 + " bb\n", {k80, "", "bb"}},
        ProgressCase{"multibyte_path_padded_in_cells",
                     k78 + " " + k78 + "\n" + k30e + " c\n",
                     {k30e, "c", ""}}),
    [](const auto& info) { return std::string(info.param.name); });

// The start screen's test covers the path from the command line; this one covers paths read from
// the control file, which reach the screen through the progress display.
TEST_F(RunTest, ControlBytesInAPairsPathsShowAsStandIns) {
  const std::string a = "a\x1b[2Jx\t\x01\x7f\x9b\xff\xc2\x9b\b.txt";
  const std::string b = "b\x1b]0;pwned\x07.txt";
  ASSERT_TRUE(write_file(dir / "pairs.txt", a + " " + b + "\n"));
  Screen prompt;
  auto s = start_at_prompt(twinfold({"pairs.txt"}));
  run_to_closing_prompt(*s, &prompt);
  EXPECT_TRUE(rows_blank(prompt, 1, 4));
  EXPECT_EQ(prompt.row(5), at(10, "working on")) << prompt.dump();
  // The eight bytes between 'x' and ".txt" give seven marks, since \xc2\x9b is one character. The
  // tab is among them: it belongs to the path and does not end it as the space does.
  EXPECT_EQ(visible(prompt.row(6)), "a?[2Jx???????.txt") << prompt.dump();
  EXPECT_EQ(visible(prompt.row(7)), "b?]0;pwned?.txt") << prompt.dump();
  EXPECT_TRUE(rows_blank(prompt, 8, 14));
  EXPECT_EQ(s->pane_title().find("pwned"), std::string::npos) << s->pane_title();
  s->send_keys("Enter");
  EXPECT_TRUE(s->exit_status().has_value());
}

// ---- The control file's replacement

// A pair in step, so that the control file is rewritten.
constexpr time_t kSameTime = 1700000000;
// Both sides name one file, so their times cannot differ: the pair always counts as in step and
// nothing is copied, yet its line is refreshed.
const std::string kSameLine = "same.txt same.txt\n";

// Makes same.txt, both files of kSameLine, in dir; the line it settles to.
std::string make_in_step_pair(const test_support::TempDir& dir) {
  // EXPECT_TRUE and not ASSERT_TRUE, because GoogleTest's fatal assertions work only in functions
  // that return void. The 7 passed below is the length of "in step" and must change with that
  // text.
  EXPECT_TRUE(make_file(dir / "same.txt", "in step", kSameTime));
  return settled_line("same.txt", "same.txt", stamp_text(kSameTime), 7);
}

// Each case follows kSameLine, the one settled pair that makes the program rewrite the file.
// Without it the file would be left as it was and no line would be converted.
TEST_F(RunTest, CarriedOverLinesFollowThePcTextConventions) {
  const std::string settled = make_in_step_pair(dir);
  struct Case {
    std::string control;
    std::string expected;
  };
  // In the first case the stray CRs within the second line are dropped, each LF becomes CR LF, the
  // double blank in "m3  n3" stays, and the last line, which had no LF, gets no line end. In the
  // third the LF and CR after the first Ctrl-Z are left alone.
  const std::vector<Case> cases = {
      {"m1 n1\nm2\r n2\r\r\nm3  n3", "m1 n1\r\nm2 n2\r\nm3  n3"},
      // A Ctrl-Z ends the lines; it and every byte after it are kept as they are.
      {"m1 n1\r\n\x1am2 n2\r\n", "m1 n1\r\n\x1am2 n2\r\n"},
      {"m1 n1\nm2\x1a\n\r\x1atail", "m1 n1\r\nm2\x1a\n\r\x1atail"},
      {"\n\nm1 n1\n", "\r\n\r\nm1 n1\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    ASSERT_TRUE(write_file(dir / "pairs.txt", kSameLine + c.control));
    // An earlier run's work file is emptied and rewritten, then takes the control file's place.
    ASSERT_TRUE(write_file(dir / "rqx.rqx", std::string(5000, 'j') + "\n"));
    // 0604 is an unlikely mode for a newly made file, so finding it afterwards shows that it was
    // carried over to the file that took the control file's place.
    ASSERT_EQ(chmod((dir / "pairs.txt").c_str(), 0604), 0);
    full_run(twinfold({"pairs.txt"}));
    // An exact comparison also shows that the 5000 filler bytes of the earlier work file are gone,
    // as the new content is far shorter and would leave a tail of them.
    EXPECT_EQ(read_file(dir / "pairs.txt"), settled + c.expected);
    EXPECT_FALSE(exists(dir / "rqx.rqx"));
    EXPECT_EQ(stat_of(dir / "pairs.txt").st_mode & 07777, 0604u) << "permission bits not kept";
  }
}

// With nothing settled, replacing the file would only alter its line ends, so the program must
// leave the file itself in place, not merely equal content.
TEST_F(RunTest, AFileInWhichNoPairIsSettledIsLeftAsItWas) {
  // Notes rather than pairs: lines a run would rewrite with CR LF, a path
  // with a space, a Ctrl-Z and what follows it.
  const std::string notes =
      "Shopping\r\nmilk eggs\rbread\nmy file.txt backup.txt\n\x1a"
      "end\n";
  const struct {
    const char* name;
    bool earlier_work_file;
    bool read_only;  // a control file that could not be replaced, even were it to be
  } cases[] = {
      {"plain", false, false}, {"earlier work file", true, false}, {"read-only", false, true}};
  // Lets the unprivileged run create and remove files in the test directory, so that the read-only
  // case differs only in the mode of notes.txt.
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(write_file(dir / "notes.txt", notes));
    ASSERT_EQ(chmod((dir / "notes.txt").c_str(), c.read_only ? 0444 : 0644), 0);
    // A fixed time in the past, so that any later write to the file shows as a changed
    // modification time.
    ASSERT_TRUE(set_mtime(dir / "notes.txt", kSameTime));
    if (c.earlier_work_file) {
      ASSERT_TRUE(write_file(dir / "rqx.rqx", "earlier run\n"));
      ASSERT_EQ(chmod((dir / "rqx.rqx").c_str(), 0666), 0);
    }
    const struct stat before = stat_of(dir / "notes.txt");
    Launch l = twinfold({"notes.txt"});
    l.unprivileged = c.read_only;
    Screen prompt;
    // Status 1 stands for pairs left unsettled. The three lines before the Ctrl-Z count as three
    // pairs; "end" after it is not counted.
    EXPECT_EQ(full_run(l, &prompt), 1);
    EXPECT_TRUE(is_summary(prompt, 3, 0, 0, 3));
    EXPECT_TRUE(rows_blank(prompt, 21, 22));  // nothing to say about a replacement
    EXPECT_EQ(read_file(dir / "notes.txt"), notes);
    const struct stat after = stat_of(dir / "notes.txt");
    // The inode number would change if another file had been renamed over this one, and the
    // modification time below would change if it had been rewritten in place. Equal content alone
    // would miss both.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, kSameTime);
    // The directory must hold nothing else: neither a new work file nor the one from the earlier
    // run.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"notes.txt"});
    ASSERT_EQ(chmod((dir / "notes.txt").c_str(), 0644), 0);
  }
}

// The pair's paths and rqx.rqx belong to the working directory, not to the directory of the
// control file: same.txt is found although the list lies in lists/, and no work file is left in
// either place.
TEST_F(RunTest, ControlFileInAnotherDirectory) {
  ASSERT_EQ(mkdir((dir / "lists").c_str(), 0755), 0);
  const std::string settled = make_in_step_pair(dir);
  ASSERT_TRUE(write_file(dir / "lists/pairs.txt", "m1 n1\n" + kSameLine));
  full_run(twinfold({"lists/pairs.txt"}));
  EXPECT_EQ(read_file(dir / "lists/pairs.txt"), "m1 n1\r\n" + settled);
  EXPECT_EQ(names_in(dir / "lists"), std::vector<std::string>{"pairs.txt"});
  EXPECT_FALSE(exists(dir / "rqx.rqx"));
}

struct KeepCase {
  const char* name;
  // A '/' in it makes the test create lists/ first; that is the only directory a case can use.
  std::string control;  // path of the control file
  std::string setup;    // shell commands before the program
  bool unprivileged;
  bool work_complete;  // rqx.rqx holds every refreshed line
};
void PrintTo(const KeepCase& c, std::ostream* os) {
  *os << c.name;
}

class NotReplacedTest : public TwinfoldTest, public ::testing::WithParamInterface<KeepCase> {};

// content and refreshed grow side by side: the first is what the control file must still hold, the
// second what a complete work file holds, with the settled line first and CR LF after each
// carried-over line.
TEST_P(NotReplacedTest, ControlFileKeepsItsContentAndTheScreenSaysWhere) {
  const KeepCase& c = GetParam();
  // A pair in step, so that there is something to record; then pairs of
  // missing files: every other line is carried over.
  std::string content = kSameLine;
  std::string refreshed = make_in_step_pair(dir);
  // A hundred lines make 2680 bytes with their CR LF, well past the 1 KiB that the write-failure
  // case allows, so the work file is sure to hit the limit.
  for (int i = 0; i < 100; ++i) {
    std::string line = "missing_a_" + std::to_string(i) + " missing_b_" + std::to_string(i);
    content += line + "\n";
    refreshed += line + "\r\n";
  }
  if (c.control.find('/') != std::string::npos) {
    ASSERT_EQ(mkdir((dir / "lists").c_str(), 0755), 0);
  }
  ASSERT_TRUE(write_file(dir / c.control, content));
  // The unprivileged run must be able to make rqx.rqx here. Otherwise it would be refused at the
  // start and never reach the replacement.
  if (c.unprivileged) {
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  }
  Launch l = twinfold({c.control});
  l.unprivileged = c.unprivileged;
  l.setup = c.setup;
  auto s = start_at_prompt(l);
  Screen prompt;
  run_to_closing_prompt(*s, &prompt);
  // All rows are joined since only the two names matter here, wherever the notice puts them; the
  // exact rows are checked on the closing screen.
  std::string all;
  for (const auto& r : prompt.rows) all += r + "\n";
  EXPECT_NE(all.find("rqx.rqx"), std::string::npos) << "the screen should name the work file\n"
                                                    << prompt.dump();
  EXPECT_NE(all.find(c.control), std::string::npos) << "the screen should name the control file\n"
                                                    << prompt.dump();
  s->send_keys("Enter");
  // The hundred unsettled pairs alone would give status 1; the failed replacement takes precedence
  // with 2.
  EXPECT_EQ(s->exit_status(), 2);
  // The closing screen keeps the summary and the notice for the shell's prompt.
  const Screen closing = s->screen();
  EXPECT_TRUE(is_closing_screen(closing));
  EXPECT_TRUE(is_summary_at(closing, 10, 1, std::vector<long long>{101, 0, 1, 100}));
  // Only the start of each row is compared, because the reason in the parentheses differs from
  // cause to cause.
  EXPECT_TRUE(closing.row(11).starts_with("Control file not replaced (")) << closing.dump();
  EXPECT_TRUE(closing.row(12).starts_with(c.control + " is unchanged;")) << closing.dump();
  EXPECT_EQ(read_file(dir / c.control), content);
  // When writes fail, rqx.rqx may end at any byte, so its content is compared only where the work
  // file could be finished.
  if (c.work_complete) {
    EXPECT_EQ(read_file(dir / "rqx.rqx"), refreshed);
  }
  EXPECT_EQ(s->stty_before(), s->stty_after()) << "terminal mode not restored";
}

// Going over the file size limit raises SIGXFSZ, which ends a process by default. The trap ignores
// it, and an ignored signal stays ignored in the program the shell starts, so the write returns an
// error that the program can report.
INSTANTIATE_TEST_SUITE_P(
    Causes, NotReplacedTest,
    ::testing::Values(KeepCase{"control_file_read_only", "pairs.txt", "", true, true},
                      KeepCase{"control_directory_read_only", "lists/pairs.txt", "", true, true},
                      // Writes beyond 1 KiB fail: the work file cannot be completed.
                      KeepCase{"work_file_write_fails", "pairs.txt", "ulimit -f 2; trap '' XFSZ",
                               false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Unattended runs

struct PipeCase {
  const char* name;
  std::string input;
  // Whether the input counts as Enter at the start prompt. It selects both the expected screen and
  // the expected control file.
  bool runs;
};
void PrintTo(const PipeCase& c, std::ostream* os) {
  *os << c.name;
}

class PipedKeysTest : public TwinfoldTest, public ::testing::WithParamInterface<PipeCase> {};

// Both outcomes end with status 0, so the screen and the control file are what tell a finished run
// from a declined one.
TEST_P(PipedKeysTest, KeysFromAPipe) {
  const PipeCase& c = GetParam();
  ASSERT_TRUE(make_file(dir / "same.txt", "one file, both sides\n", kSameTime));
  const std::string control = "same.txt same.txt\n";
  ASSERT_TRUE(write_file(dir / "pairs.txt", control));
  Launch l = twinfold({"pairs.txt"});
  l.piped_input = c.input;
  // start and not start_at_prompt: the keys are already waiting in the pipe, so the program may
  // leave the start screen before a wait could see it.
  auto s = start(l);
  EXPECT_EQ(s->exit_status(), 0);
  Screen seen = s->screen();
  if (c.runs) {
    EXPECT_TRUE(is_closing_screen(seen));
    // 21 is the length of the text written to same.txt above, line feed included.
    EXPECT_EQ(read_file(dir / "pairs.txt"),
              settled_line("same.txt", "same.txt", stamp_text(kSameTime), 21));
  } else {
    EXPECT_TRUE(is_start_screen(seen, "pairs.txt"));
    EXPECT_EQ(read_file(dir / "pairs.txt"), control);
  }
  EXPECT_FALSE(exists(dir / "rqx.rqx"));
  EXPECT_EQ(s->stty_before(), s->stty_after()) << "terminal mode not restored";
}

// A line feed and a carriage return both serve as Enter. The end of input means two things: at the
// start prompt it declines, as in no_input, while at the closing prompt it ends a run that is
// already done, as with the single "\n". In "y\n" and "\x1b\n" the first byte decides and the line
// feed after it must not start the run.
INSTANTIATE_TEST_SUITE_P(Inputs, PipedKeysTest,
                         ::testing::Values(PipeCase{"two_line_feeds", "\n\n", true},
                                           PipeCase{"two_carriage_returns", "\r\r", true},
                                           PipeCase{"input_ends_at_closing_prompt", "\n", true},
                                           PipeCase{"no_input", "", false},
                                           PipeCase{"a_letter", "y\n", false},
                                           PipeCase{"escape", "\x1b\n", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
