// The command line as GNU tools take theirs: options before or after the
// control file, "--", short forms, and a mistake reported instead of guessed at.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "twinfold_e2e.h"

namespace e2e {
namespace {

constexpr const char* kTry = "Try 'twinfold --help' for more information.\n";

// The program with args, without a terminal.
Spawned twinfold_with(std::vector<std::string> args,
                      const test_support::SpawnOptions& options = {}) {
  args.insert(args.begin(), TWINFOLD_BINARY);
  return spawn(args, options);
}

// A command-line mistake and what standard error says of it.
struct MistakeCase {
  const char* name;
  std::vector<std::string> args;
  std::string err;
};

std::vector<MistakeCase> mistake_cases() {
  return {
      {"no argument", {}, std::string("usage: twinfold [OPTION]... CONTROL_FILE\n") + kTry},
      {"unknown long option",
       {"--hlep"},
       std::string("twinfold: unrecognized option '--hlep'\n") + kTry},
      {"argument to an option that takes none",
       {"--help=x"},
       std::string("twinfold: option '--help' doesn't allow an argument\n") + kTry},
      {"abbreviated option given an argument",
       {"--dry=1", "pairs.txt"},
       std::string("twinfold: option '--dry-run' doesn't allow an argument\n") + kTry},
      {"ambiguous abbreviation",
       {"--ver"},
       std::string("twinfold: option '--ver' is ambiguous\n") + kTry},
      {"unknown short option after a long one",
       {"--yes", "-xn", "pairs.txt"},
       std::string("twinfold: invalid option -- 'x'\n") + kTry},
      {"unknown short option",
       {"-x", "pairs.txt"},
       std::string("twinfold: invalid option -- 'x'\n") + kTry},
      {"dash name without --",
       {"-pairs.txt"},
       std::string("twinfold: invalid option -- 'p'\n") + kTry},
      // Two control files would sync only the first: a mistake the user must hear of.
      {"extra operand",
       {"a.txt", "b.txt"},
       std::string("twinfold: extra operand 'b.txt'\n") + kTry},
      {"extra operand after --",
       {"--", "a.txt", "-b"},
       std::string("twinfold: extra operand '-b'\n") + kTry},
      {"directory option without its directory",
       {"-C"},
       std::string("twinfold: option requires an argument -- 'C'\n") + kTry},
      {"long directory option without its directory",
       {"pairs.txt", "--directory"},
       std::string("twinfold: option '--directory' requires an argument\n") + kTry},
      {"abbreviated directory option without its directory",
       {"pairs.txt", "--dir"},
       std::string("twinfold: option '--directory' requires an argument\n") + kTry},
      // A directory that cannot be entered is no mistake of usage: no Try line.
      {"directory that does not exist",
       {"-C", "no-such-dir", "pairs.txt"},
       "twinfold: cannot change to directory 'no-such-dir': No such file or directory\n"},
      {"directory that is a file",
       {"--directory=/dev/null", "pairs.txt"},
       "twinfold: cannot change to directory '/dev/null': Not a directory\n"},
      {"second directory taken from the first",
       {"-C/", "-Cno-such-dir", "pairs.txt"},
       "twinfold: cannot change to directory 'no-such-dir': No such file or directory\n"},
      {"control bytes in the directory",
       {"-C", "x\x1b[2J", "pairs.txt"},
       "twinfold: cannot change to directory 'x\\033[2J': No such file or directory\n"},
      {"a rule --prefer does not know",
       {"--prefer=newest", "pairs.txt"},
       std::string("twinfold: invalid argument 'newest' for '--prefer' (newer, older, a or b)\n") +
           kTry},
      {"a rule in capitals",
       {"--prefer=A", "pairs.txt"},
       std::string("twinfold: invalid argument 'A' for '--prefer' (newer, older, a or b)\n") +
           kTry},
      {"an empty rule",
       {"--prefer=", "pairs.txt"},
       std::string("twinfold: invalid argument '' for '--prefer' (newer, older, a or b)\n") + kTry},
      {"--prefer without its rule",
       {"pairs.txt", "--prefer"},
       std::string("twinfold: option '--prefer' requires an argument\n") + kTry},
      {"--interactive with --yes",
       {"-i", "--yes", "pairs.txt"},
       std::string("twinfold: option '--interactive' cannot go with --yes\n") + kTry},
      {"--interactive with --dry-run",
       {"pairs.txt", "-n", "--interactive"},
       std::string("twinfold: option '--interactive' cannot go with --dry-run\n") + kTry},
      {"--interactive with --prefer",
       {"--interactive", "--prefer=b", "pairs.txt"},
       std::string("twinfold: option '--interactive' cannot go with --prefer\n") + kTry},
      {"control bytes in the option",
       {"--\x1b]0;pwned\x07"},
       std::string("twinfold: unrecognized option '--\\033]0;pwned\\007'\n") + kTry},
  };
}

// Options that cannot go together, and one without its value.
std::vector<MistakeCase> option_value_cases() {
  return {
      // --quiet would silence what --verbose asks for: neither is guessed at.
      {"quiet with verbose",
       {"-q", "-v", "pairs.txt"},
       std::string("twinfold: --quiet and --verbose cannot be used together\n") + kTry},
      {"verbose with quiet, long forms",
       {"--verbose", "pairs.txt", "--quiet"},
       std::string("twinfold: --quiet and --verbose cannot be used together\n") + kTry},
      {"log without its file",
       {"pairs.txt", "--log"},
       std::string("twinfold: option '--log' requires an argument\n") + kTry},
  };
}

TEST(CommandLine, MistakesAreReportedOnStandardErrorWithStatusTwo) {
  std::vector<MistakeCase> cases = mistake_cases();
  const std::vector<MistakeCase> more = option_value_cases();
  cases.insert(cases.end(), more.begin(), more.end());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Spawned r = twinfold_with(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(CommandLine, HelpAndVersionInLongAndShortForm) {
  const struct {
    std::vector<std::string> args;
    const char* starts;
  } cases[] = {
      {{"--help"}, "usage: twinfold [OPTION]... CONTROL_FILE\n"},
      {{"-h"}, "usage: twinfold [OPTION]... CONTROL_FILE\n"},
      {{"pairs.txt", "--help"}, "usage: twinfold [OPTION]... CONTROL_FILE\n"},
      {{"--version"},
       "twinfold (TWINFOLD) 1.0\nCopyright (C) 2026 the TWINFOLD project.\nLicense MIT"},
      {{"-V"}, "twinfold (TWINFOLD) 1.0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const Spawned r = twinfold_with(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind(c.starts, 0), 0u) << r.out;
  }
}

using CommandLineTest = TwinfoldTest;

// A mistake on the command line draws no screen: the terminal keeps its mode
// and shows only the two lines of the message.
TEST_F(CommandLineTest, MistakeDrawsNothing) {
  const struct {
    std::vector<std::string> args;
    const char* first_row;
  } cases[] = {
      {{}, "usage: twinfold [OPTION]... CONTROL_FILE"},
      {{"--hlep"}, "twinfold: unrecognized option '--hlep'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first_row);
    auto s = start(twinfold(c.args));
    EXPECT_EQ(s->exit_status(), 2);
    const Screen seen = s->screen();
    EXPECT_EQ(seen.row(1), c.first_row) << seen.dump();
    EXPECT_EQ(seen.row(2), "Try 'twinfold --help' for more information.");
    EXPECT_TRUE(rows_blank(seen, 3, kRows));
    EXPECT_EQ(s->stty_before(), s->stty_after());
  }
}

// ---- Preview and automation

// The mixed pairs, run by twinfold args pairs.txt with input on standard input.
class AutomationTest : public MixedPairsTest {
 protected:
  Spawned run(std::vector<std::string> args, std::optional<std::string> input = std::nullopt) {
    args.push_back("pairs.txt");
    return twinfold_with(args, {.cwd = dir.path(), .input = input});
  }
};

TEST_F(AutomationTest, DryRunDecidesAndReportsButChangesNothing) {
  const ino_t ino = stat_of(dir / "old.txt").st_ino;
  ASSERT_TRUE(write_file(dir / "rqx.rqx", "an earlier run's lines\n"));
  const Spawned r = run({"--dry-run", "--yes"});
  EXPECT_EQ(r.status, 1);  // as the real run: one pair not settled
  EXPECT_EQ(r.err,
            "twinfold: would copy new.txt over old.txt\n"
            "twinfold: gone1 gone2: both files are missing\n"
            "twinfold: 3 pairs: 1 would be copied, 1 in step, 1 not settled\n");
  EXPECT_EQ(r.out, "error with gone1 gone2\n \n");
  EXPECT_EQ(read_file(dir / "pairs.txt"), kControl);
  EXPECT_EQ(read_file(dir / "old.txt"), "old");
  EXPECT_EQ(stat_of(dir / "old.txt").st_ino, ino);
  EXPECT_EQ(mtime_of(dir / "old.txt").tv_sec, kBase);
  EXPECT_EQ(read_file(dir / "rqx.rqx"), "an earlier run's lines\n");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"new.txt", "old.txt", "pairs.txt",
                                                            "rqx.rqx", "same_a", "same_b"}));
  // The real run then does what the preview said, the earlier work file put aside.
  const Spawned real = run({"-y", "-v"});
  EXPECT_EQ(real.status, 1);
  const std::string aside = put_aside_name(dir.path());
  EXPECT_EQ(read_file(dir / aside), "an earlier run's lines\n");
  EXPECT_EQ(real.err, "twinfold: rqx.rqx, left by an earlier run, renamed to " + aside +
                          "\n"
                          "twinfold: copied new.txt over old.txt\n"
                          "twinfold: gone1 gone2: both files are missing\n"
                          "twinfold: 3 pairs: 1 copied, 1 in step, 1 not settled\n");
  EXPECT_EQ(read_file(dir / "old.txt"), "newer");
}

// Without --yes the end of the input declines at the start, as a key other
// than Enter would, and says so, as cron shows nothing else; with it the run
// starts and ends by itself. A key that declines is the user's answer: no notice.
TEST_F(AutomationTest, YesRunsWithoutKeysWhereTheEndOfInputDeclines) {
  const struct {
    std::vector<std::string> args;
    std::optional<std::string> input;
    int status;
    const char* old_txt;
    std::string err;
  } cases[] = {
      {{},
       std::nullopt,
       0,
       "old",
       "twinfold: the input ended at the start screen: nothing was done"
       " (--yes runs without waiting for a key)\n"},
      {{}, "q", 0, "old", ""},
      {{"--yes"},
       std::nullopt,
       1,
       "newer",
       "twinfold: gone1 gone2: both files are missing\n"
       "twinfold: 3 pairs: 1 copied, 1 in step, 1 not settled\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "no option, input " + c.input.value_or("none") : c.args[0]);
    ASSERT_TRUE(make_file(dir / "old.txt", "old", kBase));
    // Standard input /dev/null is at its end at once.
    const Spawned r = run(c.args, c.input);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(read_file(dir / "old.txt"), c.old_txt);
  }
}

// With -C the run takes the control file, its relative paths and the work
// file from the directory named, in each spelling, and leaves the directory
// it was started in untouched.
TEST_F(AutomationTest, DirectoryOptionRunsTheListFromAnotherDirectory) {
  const std::string elsewhere = dir / "elsewhere";
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0755), 0);
  const std::vector<std::string> cases[] = {
      {"-C", dir.path()},
      {"-C" + dir.path()},
      {"--directory=" + dir.path()},
      {"--directory", dir.path()},
      {"--dir", dir.path()},
      {"-C", "/", "-C", dir.path().substr(1)},  // each taken from the one before
      {"-C", "..", "-C", "elsewhere", "-C", ".."},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
    ASSERT_TRUE(make_file(dir / "old.txt", "old", kBase));
    ASSERT_TRUE(write_file(dir / "pairs.txt", kControl));
    std::vector<std::string> argv = args;
    argv.insert(argv.end(), {"--yes", "pairs.txt"});
    const Spawned r = twinfold_with(argv, {.cwd = elsewhere});
    EXPECT_EQ(r.status, 1);  // the missing pair, as from the directory itself
    EXPECT_EQ(r.err,
              "twinfold: gone1 gone2: both files are missing\n"
              "twinfold: 3 pairs: 1 copied, 1 in step, 1 not settled\n");
    EXPECT_EQ(read_file(dir / "old.txt"), "newer");
    EXPECT_EQ(read_file(dir / "pairs.txt")
                  .rfind(settled_line("new.txt", "old.txt", stamp_text(kBase + 100), 5), 0),
              0u);
    EXPECT_EQ(names_in(elsewhere), std::vector<std::string>{});
  }
}

// The start screen names the control file as it was given, not as found from DIR.
TEST_F(AutomationTest, DirectoryOptionKeepsTheControlPathOnTheStartScreen) {
  const std::string lists = dir / "lists";
  ASSERT_EQ(::mkdir(lists.c_str(), 0755), 0);
  ASSERT_TRUE(make_file(lists + "/a", "newer", kBase + 100));
  ASSERT_TRUE(make_file(lists + "/b", "old", kBase));
  ASSERT_TRUE(write_file(lists + "/pairs.txt", "a b\n"));
  Screen start;
  auto s = start_at_prompt(twinfold({"-C", "lists", "pairs.txt"}), &start);
  EXPECT_EQ(start.row(11), at(8, "pairs.txt")) << start.dump();
  Screen prompt;
  run_to_closing_prompt(*s, &prompt);
  s->send_keys("Enter");
  EXPECT_EQ(s->exit_status(), 0);
  EXPECT_EQ(read_file(lists + "/b"), "newer");
  EXPECT_FALSE(exists(dir / "rqx.rqx"));
}

// On the screen a dry run says so at the start and in its summary.
TEST_F(AutomationTest, DryRunSaysSoOnTheScreen) {
  Screen start;
  auto s = start_at_prompt(twinfold({"-n", "pairs.txt"}), &start);
  EXPECT_EQ(start.row(13), at(20, "Dry run: nothing will be created, copied or replaced"))
      << start.dump();
  Screen prompt;
  run_to_closing_prompt(*s, &prompt);
  EXPECT_EQ(prompt.row(20), at(10, "3 pairs: 1 would be copied, 1 in step, 1 not settled"))
      << prompt.dump();
  s->send_keys("Enter");
  EXPECT_EQ(s->exit_status(), 1);
  EXPECT_EQ(read_file(dir / "old.txt"), "old");
  EXPECT_FALSE(exists(dir / "rqx.rqx"));
}

}  // namespace
}  // namespace e2e
