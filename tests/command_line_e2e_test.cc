// The command line as GNU tools take theirs: options before or after the
// control file, "--", short forms, and a mistake reported instead of guessed at.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "twinfold_e2e.h"

namespace e2e {
namespace {

constexpr const char* kTry = "Try 'twinfold --help' for more information.\n";

TEST(CommandLine, MistakesAreReportedOnStandardErrorWithStatusTwo) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {"no argument", {}, std::string("usage: twinfold [OPTION]... CONTROL_FILE\n") + kTry},
      {"unknown long option",
       {"--hlep"},
       std::string("twinfold: unrecognized option '--hlep'\n") + kTry},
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
      {"control bytes in the option",
       {"--\x1b]0;pwned\x07"},
       std::string("twinfold: unrecognized option '--\\033]0;pwned\\007'\n") + kTry},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv = {TWINFOLD_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const Spawned r = spawn_capture(argv);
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
    std::vector<std::string> argv = {TWINFOLD_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const Spawned r = spawn_capture(argv);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind(c.starts, 0), 0u) << r.out;
  }
}

using CommandLineTest = TwinfoldTest;

// A mistake on the command line draws no screen: the terminal keeps its mode
// and shows only the two lines of the message.
TEST_F(CommandLineTest, UnknownOptionDrawsNothing) {
  auto s = start(twinfold({"--hlep"}));
  EXPECT_EQ(s->exit_status(), 2);
  const Screen seen = s->screen();
  EXPECT_EQ(seen.row(1), "twinfold: unrecognized option '--hlep'") << seen.dump();
  EXPECT_EQ(seen.row(2), "Try 'twinfold --help' for more information.");
  EXPECT_TRUE(rows_blank(seen, 3, kRows));
  EXPECT_EQ(s->stty_before(), s->stty_after());
}

}  // namespace
}  // namespace e2e
