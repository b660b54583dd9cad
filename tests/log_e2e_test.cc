// --log=FILE: a line per event appended as the run goes, and the files it
// must never be.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "twinfold_e2e.h"

namespace e2e {
namespace {

using test_support::poll_until;

using LogTest = TwinfoldTest;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Each line "YYYY/MM/DD HH:MM:SS [PID] " and then the words; the words of
// every line, the stamp and the process id checked on the way.
std::vector<std::string> words_of(const std::string& log, pid_t* pid) {
  static const std::regex kHead(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d \[(\d+)\] (.*)$)");
  std::vector<std::string> words;
  for (const std::string& line : lines_of(log)) {
    std::smatch m;
    EXPECT_TRUE(std::regex_match(line, m, kHead)) << line;
    if (m.empty()) continue;
    *pid = std::stoi(m[1]);
    words.push_back(m[2]);
  }
  return words;
}

// Every event, paths in the control file's escapes (a blank, a line feed)
// so each is one line, and a second run appends to the first's lines.
TEST_F(LogTest, EachEventIsOneLineAndRunsAppend) {
  ASSERT_TRUE(make_file(dir / "a b.txt", "A", kBase));
  ASSERT_TRUE(make_file(dir / "n\nl", "N", kBase + 100));
  ASSERT_TRUE(make_file(dir / "old", "O", kBase));
  ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
  ASSERT_TRUE(write_file(dir / "pairs.txt", "a\\040b.txt new/c.txt\nn\\012l old\n# a note\nx y\n"));
  const Spawned r = twinfold_in_dir({"--yes", "--log=run.log", "pairs.txt"});
  EXPECT_EQ(r.status, 1) << r.err;
  pid_t pid = 0;
  const std::vector<std::string> words = words_of(read_file(dir / "run.log"), &pid);
  EXPECT_EQ(words, (std::vector<std::string>{
                       "start twinfold --yes pairs.txt in " + dir.path(),
                       "made directory new",
                       // Small copies, new files too, wait for the batch's sync:
                       // each is logged once made, after the pairs behind it.
                       "not settled x y: both files are missing",
                       "made new/c.txt from a\\040b.txt",
                       "copied n\\012l over old",
                       "end: 3 pairs: 2 copied, 0 in step, 1 not settled, 1 directory made,"
                       " exit status 1",
                   }));
  EXPECT_GT(pid, 0);
  const Spawned again = twinfold_in_dir({"-n", "-q", "--log", "run.log", "pairs.txt"});
  EXPECT_EQ(again.status, 1);
  const std::vector<std::string> both = words_of(read_file(dir / "run.log"), &pid);
  ASSERT_EQ(both.size(), words.size() + 3);
  EXPECT_EQ(both[words.size()], "start twinfold --dry-run --quiet pairs.txt in " + dir.path());
  EXPECT_EQ(both.back(),
            "end: 3 pairs: 0 would be copied, 2 in step, 1 not settled, exit status 1");
}

// A declined run logs its start and its end, and says why nothing was done.
TEST_F(LogTest, DeclinedRunLogsItsEnd) {
  ASSERT_TRUE(write_file(dir / "pairs.txt", "x y\n"));
  const Spawned r = twinfold_in_dir({"--log=run.log", "pairs.txt"});  // standard input at its end
  EXPECT_EQ(r.status, 0);
  pid_t pid = 0;
  const std::vector<std::string> words = words_of(read_file(dir / "run.log"), &pid);
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[1], "end: declined at the start screen, nothing done, exit status 0");
}

// A run stopped by SIGTERM has logged every pair it visited, one line each
// as it went, then its stop and status.
TEST_F(LogTest, RunStoppedBySigtermLeavesItsLinesSoFar) {
  std::string control;
  for (int i = 0; i < 200000; ++i) control += "ma" + std::to_string(i) + " mb\n";
  ASSERT_TRUE(write_file(dir / "pairs.txt", control));
  const pid_t pid = test_support::spawn_background(
      {"sh", "-c", "cd \"$1\" && exec \"$0\" --yes --log=run.log pairs.txt 2>/dev/null",
       TWINFOLD_BINARY, dir.path()},
      dir / "out.log");
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(poll_until([&] { return lines_of(read_file(dir / "run.log")).size() > 100; }, kWait));
  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
  pid_t logged = 0;
  const std::vector<std::string> words = words_of(read_file(dir / "run.log"), &logged);
  EXPECT_EQ(logged, pid);
  ASSERT_GT(words.size(), 102u);
  EXPECT_LT(words.size(), 200002u) << "the run was not stopped";
  const size_t pairs = words.size() - 2;
  for (size_t i = 1; i <= pairs; ++i) {
    ASSERT_EQ(words[i], "not settled ma" + std::to_string(i - 1) + " mb: both files are missing");
  }
  EXPECT_EQ(words.back(), "end: stopped by signal 15 (Terminated) after " + std::to_string(pairs) +
                              " pairs, exit status 143");
  EXPECT_EQ(read_file(dir / "pairs.txt"), control);
}

// A log that cannot take its lines (here at the file size limit) does not
// stop the run, but the run does not pass for a success either.
TEST_F(LogTest, LogThatCannotBeWrittenIsSaidAndGivesStatusTwo) {
  ASSERT_TRUE(make_file(dir / "a", "A", kBase));
  ASSERT_TRUE(write_file(dir / "pairs.txt", "a b\n"));
  ASSERT_TRUE(write_file(dir / "run.log", std::string(1024, '.')));
  const Spawned r =
      spawn({"sh", "-c", "trap '' XFSZ; ulimit -f 1; exec \"$0\" --yes --log=run.log pairs.txt",
             TWINFOLD_BINARY},
            {.cwd = dir.path()});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "twinfold: 1 pair: 1 copied, 0 in step, 0 not settled\n"
            "twinfold: lines could not be written to the log 'run.log': File too large\n");
  EXPECT_EQ(read_file(dir / "b"), "A");
  EXPECT_EQ(read_file(dir / "run.log"), std::string(1024, '.'));
}

// A log that is no regular file, or one of the run's own files by any name,
// is refused before anything is shown or changed: a link is not followed,
// a FIFO not waited on, the control and work files never appended to.
TEST_F(LogTest, LogThatIsNotAPlainFileOfItsOwnIsRefused) {
  ASSERT_TRUE(make_file(dir / "a", "A", kBase));
  const std::string control = "a b\n";
  ASSERT_TRUE(write_file(dir / "pairs.txt", control));
  ASSERT_TRUE(write_file(dir / "elsewhere", "kept\n"));
  ASSERT_EQ(symlink("elsewhere", (dir / "link").c_str()), 0);
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
  ASSERT_EQ(link((dir / "pairs.txt").c_str(), (dir / "hard").c_str()), 0);
  const struct {
    const char* log;
    const char* why;
  } cases[] = {
      {"link", "a symbolic link, not followed"},
      {"fifo", "not a regular file"},
      {".", "Is a directory"},
      {"pairs.txt", "it is the control file"},
      {"hard", "it is the control file"},
      {"rqx.rqx", "it is the work file"},
      {"./rqx.rqx", "it is the work file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.log);
    const Spawned r = twinfold_in_dir({"--yes", std::string("--log=") + c.log, "pairs.txt"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, std::string("twinfold: cannot log to '") + c.log + "': " + c.why + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(dir / "pairs.txt"), control);
    EXPECT_EQ(read_file(dir / "elsewhere"), "kept\n");
    EXPECT_FALSE(exists(dir / "b"));
    EXPECT_FALSE(exists(dir / "rqx.rqx"));
  }
}

}  // namespace
}  // namespace e2e
