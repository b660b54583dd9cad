// twinfold --add: the one-pair form, the input it refuses, what it skips and
// says, the control file it makes, and a run that then brings two trees in step.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "twinfold_e2e.h"

namespace e2e {
namespace {

// Runs the built twinfold binary with --add in a scratch directory and checks its exit status, its
// standard error and the exact bytes of the control file. The tests lay out files with plain
// system calls, name them relative to that directory and read back what the program left. The
// statuses follow one pattern: 0 when nothing was turned away, 1 when something was reported as
// not added or unreadable while the rest went on, 2 when the command was refused. The last test
// goes on from --add to a dry run and two real runs over the same list.
class AddPairsTest : public TwinfoldTest {
 protected:
  // mkdir makes one level at a time, so a caller lists a parent before its children, as in "home",
  // "home/sub". The function is void because ASSERT_EQ returns without a value.
  void make_dirs(const std::vector<std::string>& dirs) {
    for (const std::string& d : dirs) ASSERT_EQ(mkdir((dir / d).c_str(), 0755), 0) << d;
  }
};

TEST_F(AddPairsTest, OnePairOfFiles) {
  ASSERT_TRUE(write_file(dir / "a.txt", "a"));
  // A walk leaves out a name of this shape; given as an operand it is paired, which the last case
  // checks.
  ASSERT_TRUE(write_file(dir / "r.conflict-20260101-101010", "c"));
  const struct {
    const char* name;
    // "my b.txt", new.txt and b.txt are never created: one existing file of the two is enough for
    // a pair.
    std::vector<std::string> operands;
    // An empty string still makes a control file, of zero bytes; it does not stand for a missing
    // one.
    std::string control_before;
    // An added line ends in \r\n while a line already there keeps its own end: "x.txt a.txt\n"
    // stays and "a.txt new.txt\r\n" follows it. A blank inside a name becomes \040, since a bare
    // blank parts the two names.
    std::string control_after;
    std::string err;
  } cases[] = {
      {"a file and a missing one",
       {"a.txt", "my b.txt"},
       "",
       "a.txt my\\040b.txt\r\n",
       "twinfold: 1 pair added to ctl.txt\n"},
      {"listed already, the other way round",
       {"a.txt", "new.txt"},
       "new.txt a.txt\n",
       "new.txt a.txt\n",
       "twinfold: 0 pairs added to ctl.txt\n"},
      {"a file of another pair, paired again as asked",
       {"a.txt", "new.txt"},
       "x.txt a.txt\n",
       "x.txt a.txt\na.txt new.txt\r\n",
       "twinfold: 1 pair added to ctl.txt\n"},
      {"a conflict copy given by name",
       {"r.conflict-20260101-101010", "b.txt"},
       "",
       "r.conflict-20260101-101010 b.txt\r\n",
       "twinfold: 1 pair added to ctl.txt\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew for each case, so no pair carries over to the next; the last case's line stays
    // for the check after the loop.
    ASSERT_TRUE(write_file(dir / "ctl.txt", c.control_before));
    std::vector<std::string> args = {"--add"};
    args.insert(args.end(), c.operands.begin(), c.operands.end());
    args.push_back("ctl.txt");
    const Spawned r = twinfold_in_dir(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(same_bytes(read_file(dir / "ctl.txt"), c.control_after));
  }
  // The control file itself is never one of a pair.
  const Spawned r = twinfold_in_dir({"--add", "b.txt", "./ctl.txt", "ctl.txt"});
  // Status 1, not 2: the pair is turned away, yet the command was well formed and the count line
  // still comes. "./ctl.txt" is recognised although it is spelled unlike "ctl.txt".
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "twinfold: ./ctl.txt: not added: it is the control file\n"
            "twinfold: 0 pairs added to ctl.txt\n");
  // These are the bytes the loop's last case left.
  EXPECT_TRUE(same_bytes(read_file(dir / "ctl.txt"), "r.conflict-20260101-101010 b.txt\r\n"));
}

TEST_F(AddPairsTest, BadInputIsRefusedAndChangesNothing) {
  make_dirs({"home", "home/sub", "usb"});
  ASSERT_TRUE(write_file(dir / "file.txt", "f"));
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0644), 0);
  // The target is taken from the link's own directory, so home-link leads to the home beside it.
  // The cases using it need directories compared by identity, not by spelling.
  ASSERT_EQ(symlink("home", (dir / "home-link").c_str()), 0);
  const struct {
    std::vector<std::string> operands;
    std::string err;
  } cases[] = {
      {{"home", "nowhere"}, "twinfold: nowhere: No such directory beside the directory home\n"},
      {{"nowhere", "usb"}, "twinfold: nowhere: No such directory beside the directory usb\n"},
      {{"home", "file.txt"}, "twinfold: home is a directory, file.txt is not\n"},
      {{"file.txt", "usb"}, "twinfold: usb is a directory, file.txt is not\n"},
      {{"home", "./home/"}, "twinfold: home and ./home/ are one directory\n"},
      {{"home-link", "home"}, "twinfold: home-link and home are one directory\n"},
      {{"home", "home/sub"}, "twinfold: home/sub lies inside home\n"},
      {{"usb/../home/sub", "home-link"}, "twinfold: usb/../home/sub lies inside home-link\n"},
      {{"pipe", "b.txt"}, "twinfold: pipe: not a regular file or a directory\n"},
      {{"x.txt", "y.txt"}, "twinfold: neither x.txt nor y.txt exists\n"},
      {{"file.txt", "./file.txt"}, "twinfold: file.txt and ./file.txt are one file\n"},
  };
  // The cases can share one set of files because a refusal leaves nothing behind for the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    const Spawned r = twinfold_in_dir({"--add", c.operands[0], c.operands[1], "ctl.txt"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.err);
    // Nothing here writes ctl.txt beforehand, so its absence shows that a refused command makes no
    // control file; rqx.rqx is the work file.
    EXPECT_FALSE(exists(dir / "ctl.txt"));
    EXPECT_FALSE(exists(dir / "rqx.rqx"));
  }
  // The control file must be one: a directory is refused as a run refuses it.
  const Spawned r = twinfold_in_dir({"--add", "home", "usb", "home/sub"});
  // home and usb would make a valid pair; it is the third operand, a directory, that brings the
  // refusal.
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "control: Is a directory\n");
  EXPECT_EQ(r.out, "can not open home/sub \n");
}

TEST_F(AddPairsTest, CommandLineMistakes) {
  // The test creates none of these operands, and no message complains of that: usage is judged
  // first. With "--add --exclude" the missing argument is reported rather than the missing
  // operands, and -n is reported under its long name.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--add", "a", "b"}, "twinfold: --add needs DIR_A DIR_B CONTROL_FILE\n"},
      {{"--add", "a", "b", "c", "d"}, "twinfold: extra operand 'd'\n"},
      {{"--exclude=*.o", "ctl.txt"}, "twinfold: option '--exclude' needs --add\n"},
      {{"--add", "-n", "a", "b", "c"}, "twinfold: option '--dry-run' cannot be given with --add\n"},
      {{"--add", "--exclude"}, "twinfold: option '--exclude' requires an argument\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    const Spawned r = twinfold_in_dir(c.args);
    EXPECT_EQ(r.status, 2);
    // A usage mistake ends with the Try line; the refused operands of the test above give status 2
    // too, but without it.
    EXPECT_EQ(r.err, c.err + "Try 'twinfold --help' for more information.\n");
  }
}

// The control file inside a tree is never paired with itself, nor is a
// link to it; links, FIFOs and sockets are said with --verbose.
TEST_F(AddPairsTest, TheControlFileAndSpecialFilesAreSkipped) {
  make_dirs({"home", "usb"});
  ASSERT_TRUE(write_file(dir / "home/ctl.txt", ""));
  ASSERT_TRUE(write_file(dir / "home/a", "a"));
  // A hard link shares the inode, so usb/list is the control file under another name, which
  // comparing names would not find.
  ASSERT_EQ(link((dir / "home/ctl.txt").c_str(), (dir / "usb/list").c_str()), 0);
  ASSERT_EQ(symlink("a", (dir / "home/b").c_str()), 0);
  ASSERT_EQ(mkfifo((dir / "usb/c").c_str(), 0644), 0);
  // A link against a directory is no pair either, and is said as one.
  ASSERT_EQ(mkdir((dir / "usb/cd").c_str(), 0755), 0);
  ASSERT_EQ(symlink("a", (dir / "home/cd").c_str()), 0);
  const Spawned r = twinfold_in_dir({"--add", "--verbose", "home", "usb", "home/ctl.txt"});
  // The 1 comes from cd, which is reported as not added; an entry that is merely skipped does not
  // raise the status.
  EXPECT_EQ(r.status, 1);
  // Entries of both trees come in one byte order of the relative path, whichever side holds them:
  // a, b, c, cd, ctl.txt, list.
  EXPECT_EQ(r.err,
            "twinfold: added home/a usb/a\n"
            "twinfold: skipped home/b: a symbolic link\n"
            "twinfold: skipped usb/c: a FIFO\n"
            "twinfold: home/cd usb/cd: not added: a directory and a symbolic link\n"
            "twinfold: skipped home/ctl.txt: the control file\n"
            "twinfold: skipped usb/list: the control file\n"
            "twinfold: 1 pair added to home/ctl.txt\n");
  EXPECT_EQ(read_file(dir / "home/ctl.txt"), "home/a usb/a\r\n");
}

// Names are outside text: on standard error no byte of one can act on a
// terminal, and a line feed in one cannot forge a line of its own.
TEST_F(AddPairsTest, NamesSaidWithVerboseAreQuoted) {
  make_dirs({"home", "usb"});
  ASSERT_TRUE(write_file(dir / "home/a\nb", "a"));
  // The hex escape ends at '[', which is no hex digit, so the name is ESC and "[2J", the sequence
  // that clears a terminal.
  ASSERT_TRUE(write_file(dir / "home/\x1b[2J", "b"));
  const Spawned r = twinfold_in_dir({"--add", "--verbose", "home", "usb", "ctl.txt"});
  EXPECT_EQ(r.status, 0);
  // ESC is byte 0x1b, octal 033, and sorts before 'a' (0x61), so its line comes first although the
  // file was made second.
  EXPECT_EQ(r.err,
            "twinfold: added home/\\033[2J usb/\\033[2J\n"
            "twinfold: added home/a\\012b usb/a\\012b\n"
            "twinfold: 2 pairs added to ctl.txt\n");
}

TEST_F(AddPairsTest, AMadeControlFileHasTheModeOfANewFile) {
  make_dirs({"home", "usb"});
  ASSERT_TRUE(write_file(dir / "home/a", "a"));
  // The child process inherits this mask, and a new file's usual 0666 without the bits of 027 is
  // 0640.
  const mode_t saved = umask(027);
  const Spawned r = twinfold_in_dir({"--add", "home", "usb", "ctl.txt"});
  // Put back before any check, so that nothing later in this process is created under the test's
  // mask.
  umask(saved);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(stat_of(dir / "ctl.txt").st_mode & 07777, 0640u);
}

TEST_F(AddPairsTest, AControlFileARunHoldsIsLeftAlone) {
  make_dirs({"home", "usb"});
  ASSERT_TRUE(write_file(dir / "home/a", "a"));
  ASSERT_TRUE(write_file(dir / "ctl.txt", "x y\n"));
  // flock takes an exclusive lock on a read-only descriptor too. The lock belongs to this open
  // file, so the program's own open of ctl.txt meets it as held by another.
  const int held = open((dir / "ctl.txt").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  const Spawned r = twinfold_in_dir({"--add", "home", "usb", "ctl.txt"});
  // Closing releases the lock, so it has to wait until the program has ended.
  close(held);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "control: another run holds the control file\n");
  EXPECT_EQ(read_file(dir / "ctl.txt"), "x y\n");
}

// Names whose line would not fit the record buffer are said and left out,
// never cut: 15 directories of 250 blanks are 15000 bytes escaped.
TEST_F(AddPairsTest, ANameTooLongForALineIsSaidAndLeftOut) {
  make_dirs({"home", "usb"});
  std::string deep = "home";
  for (int i = 0; i < 15; ++i) {
    // Unescaped, the path stays usable: 4 + 15 * 251 = 3769 bytes, each name within the usual
    // limit of 255. Only escaping, four bytes for each blank, makes it too long for a line.
    deep += "/" + std::string(250, ' ');
    ASSERT_EQ(mkdir((dir / deep).c_str(), 0755), 0);
  }
  ASSERT_TRUE(write_file(dir / (deep + "/f"), "f"));
  ASSERT_TRUE(write_file(dir / "home/g", "g"));
  const Spawned r = twinfold_in_dir({"--add", "home", "usb", "ctl.txt"});
  EXPECT_EQ(r.status, 1);
  // substr(4) drops "home" and keeps the slash after it, giving the same relative path under usb.
  const std::string b = "usb" + deep.substr(4);
  // The message shows blanks as they are; \040 belongs to the control file's lines.
  EXPECT_EQ(r.err, "twinfold: " + deep + "/f " + b +
                       "/f: not added: too long for a control line\n" +
                       "twinfold: 1 pair added to ctl.txt\n");
  EXPECT_EQ(read_file(dir / "ctl.txt"), "home/g usb/g\r\n");
}

// Run as root, the program runs as nobody, whom the closed directory keeps out.
TEST_F(AddPairsTest, AnUnreadableDirectoryIsSaidAndTheRestAdded) {
  // The user nobody must be able to create the control file and the work file here.
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  make_dirs({"home", "usb", "home/closed", "home/open"});
  ASSERT_TRUE(write_file(dir / "home/closed/x", "x"));
  ASSERT_TRUE(write_file(dir / "home/open/y", "y"));
  // Closed only after x is written, since with mode 0 an ordinary user could no longer create a
  // file inside.
  ASSERT_EQ(chmod((dir / "home/closed").c_str(), 0), 0);
  ASSERT_EQ(chmod((dir / "usb").c_str(), 0777), 0);
  std::vector<std::string> argv = {TWINFOLD_BINARY, "--add", "home", "usb", "ctl.txt"};
  // Root passes over permission bits and would read home/closed, so the program is started under
  // another user and without root's groups.
  if (geteuid() == 0) {
    argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  }
  const Spawned r = spawn(argv, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "twinfold: cannot read directory home/closed: Permission denied\n"
            "twinfold: 1 pair added to ctl.txt\n");
  EXPECT_EQ(read_file(dir / "ctl.txt"), "home/open/y usb/open/y\r\n");
}

// The three commands a user types: --add, a dry run, the run; then the two
// trees hold the same files and a second run finds every pair in step.
TEST_F(AddPairsTest, AddThenARunBringsTwoTreesInStep) {
  make_dirs({"home", "home/docs", "home/docs/old", "usb", "usb/music"});
  ASSERT_TRUE(make_file(dir / "home/docs/plan.txt", "plan", kBase));
  ASSERT_TRUE(make_file(dir / "home/docs/old/my notes.txt", "notes", kBase + 10));
  ASSERT_TRUE(make_file(dir / "usb/music/song.ogg", "song", kBase + 20));
  ASSERT_TRUE(make_file(dir / "home/both.txt", "older", kBase));
  // both.txt is the one file on both sides; usb's copy is 100 seconds later and so has to win.
  ASSERT_TRUE(make_file(dir / "usb/both.txt", "newer", kBase + 100));
  const Spawned added = twinfold_in_dir({"--add", "home", "usb", "pairs.txt"});
  EXPECT_EQ(added.status, 0);
  EXPECT_EQ(added.err, "twinfold: 4 pairs added to pairs.txt\n");
  // --yes keeps the program from waiting for a key at the start screen.
  const Spawned dry = twinfold_in_dir({"-n", "--yes", "pairs.txt"});
  EXPECT_EQ(dry.status, 0) << dry.err;
  // A real run would make usb/docs to hold plan.txt, so its absence shows that the dry run made
  // nothing.
  EXPECT_FALSE(exists(dir / "usb/docs"));
  const Spawned run = twinfold_in_dir({"--yes", "pairs.txt"});
  EXPECT_EQ(run.status, 0) << run.err;
  // Two files go to usb, song.ogg goes to home and both.txt is replaced, which makes four. The
  // directories are usb/docs, usb/docs/old and home/music.
  EXPECT_EQ(run.err, "twinfold: 4 pairs: 4 copied, 0 in step, 0 not settled, 3 directories made\n");
  for (const char* rel : {"docs/plan.txt", "docs/old/my notes.txt", "music/song.ogg", "both.txt"}) {
    SCOPED_TRACE(rel);
    EXPECT_EQ(read_file(dir / (std::string("home/") + rel)),
              read_file(dir / (std::string("usb/") + rel)));
  }
  // The loop shows only that the two sides agree; this shows which of them won.
  EXPECT_EQ(read_file(dir / "home/both.txt"), "newer");
  const Spawned again = twinfold_in_dir({"--yes", "pairs.txt"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.err, "twinfold: 4 pairs: 0 copied, 4 in step, 0 not settled\n");
  // The names must still be found in the lines as the runs left them, or the four pairs would be
  // added a second time.
  const Spawned added_again = twinfold_in_dir({"--add", "home", "usb", "pairs.txt"});
  EXPECT_EQ(added_again.err, "twinfold: 0 pairs added to pairs.txt\n");
}

}  // namespace
}  // namespace e2e
