// twinfold --add DIR_A DIR_B CONTROL_FILE over a table of trees: the lines
// it appends, in byte order of the relative path, escaped where needed,
// after the control file's own lines kept byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "twinfold_e2e.h"

namespace e2e {
namespace {

// A tree to make in the test directory: each path a file holding its own
// name, or a directory when it ends in '/'.
struct TreeCase {
  const char* name;
  // A directory stands before anything inside it, because the entries are made in the order given.
  std::vector<std::string> paths;
  std::optional<std::string> control_before;  // none: there is no control file
  // Passed to both --add commands of a case, ahead of the operands.
  std::vector<std::string> options;
  std::string control_after;  // none added: the same bytes as before
  // The whole of standard error from the first --add; the second is checked for its count line
  // only.
  std::string err;
  // Stays 0 unless a case sets it, as the one with a file against a directory does.
  int status = 0;
};

// A settled line with its stamp, for the case that needs such a line kept byte for byte while
// home/a and usb/a are still read from it as named.
const std::string kStamped = settled_line("home/a", "usb/a", "2023-11-14 22:13:20", 6);

// The shapes of trees and the names in them.
std::vector<TreeCase> layout_cases() {
  return {
      {"nested, empty directories, a file on one side only",
       {"home/", "usb/", "home/a", "home/d/", "home/d/e/", "home/d/e/f", "home/empty/", "usb/g/",
        "usb/only", "usb/d/", "usb/d/e/", "usb/d/e/f"},
       {},
       {},
       "home/a usb/a\r\nhome/d/e/f usb/d/e/f\r\nhome/only usb/only\r\n",
       "twinfold: 3 pairs added to ctl.txt\n"},
      {"names with blanks, tabs, line feeds and carriage returns",
       {"home/", "usb/", "home/my file", "home/tab\tx", "home/line\nfeed", "home/cr\r", "usb/#1"},
       {},
       {},
       "home/#1 usb/#1\r\nhome/cr\\015 usb/cr\\015\r\nhome/line\\012feed usb/line\\012feed\r\n"
       "home/my\\040file usb/my\\040file\r\nhome/tab\\011x usb/tab\\011x\r\n",
       "twinfold: 5 pairs added to ctl.txt\n"},
      {"backslashes: an ordinary byte, and one that would read as an escape",
       {"home/", "usb/", "home/C:\\TEXT", "home/x\\011y", "usb/\\"},
       {},
       {},
       "home/C:\\TEXT usb/C:\\TEXT\r\nhome/\\ usb/\\\r\nhome/x\\134011y usb/x\\134011y\r\n",
       "twinfold: 3 pairs added to ctl.txt\n"},
      {"byte order of whole paths: a blank, '-' and '.' before '/'",
       {"home/", "usb/", "home/a/", "home/a/x", "home/a b", "usb/a.c", "home/a-b", "usb/a0"},
       {},
       {},
       "home/a\\040b usb/a\\040b\r\nhome/a-b usb/a-b\r\nhome/a.c usb/a.c\r\n"
       "home/a/x usb/a/x\r\nhome/a0 usb/a0\r\n",
       "twinfold: 5 pairs added to ctl.txt\n"},
      {"excluded patterns, by name at any depth and by path",
       {"home/", "usb/", "home/x.tmp", "home/sub/", "home/sub/y.tmp", "home/.git/",
        "home/.git/config", "usb/build/", "usb/build/out.o", "usb/build/keep", "home/keep"},
       {},
       {"--exclude=*.tmp", "--exclude=.git", "--exclude=build/*.o"},
       "home/build/keep usb/build/keep\r\nhome/keep usb/keep\r\n",
       "twinfold: 2 pairs added to ctl.txt\n"},
  };
}

// A control file there already, and what the walk leaves out.
std::vector<TreeCase> control_and_skip_cases() {
  // The line begins with home/a, so if it were parsed the file would count as named. The case
  // expects home/a to be added all the same.
  const std::string too_long = "home/a " + std::string(9000, 'x') + "\n";
  // A commented line names nothing, so home/z is added although "# home/z usb/z" is there. "\x1A"
  // and "after" are separate literals because 'a' is a hex digit and would be drawn into the
  // escape. A trash counts only at the top of a tree: sub/.Trash/kept is paired. A directory sorts
  // as if it ended in '/', so .Trash-1000 is reported before .Trash, '-' being the lower byte.
  return {
      {"a line too long for the buffer is kept whole and names nothing",
       {"home/", "usb/", "home/a"},
       too_long,
       {},
       too_long + "home/a usb/a\r\n",
       "twinfold: 1 pair added to ctl.txt\n"},
      {"an existing control file: stamps, comments and line ends kept, a last line end added",
       {"home/", "usb/", "home/a", "home/b", "home/c", "usb/d"},
       kStamped + "# notes\n\n  \t\nhome/b usb/b",
       {},
       kStamped + "# notes\n\n  \t\nhome/b usb/b\r\nhome/c usb/c\r\nhome/d usb/d\r\n",
       "twinfold: 2 pairs added to ctl.txt\n"},
      {"named after decoding, on either side of any line, in the other column too",
       {"home/", "usb/", "home/my file", "home/x", "usb/y", "home/z"},
       "home/my\\040file elsewhere/1\nusb/x elsewhere/2\r\nelsewhere/3 usb/y\n# home/z usb/z\n",
       {},
       "home/my\\040file elsewhere/1\nusb/x elsewhere/2\r\nelsewhere/3 usb/y\n# home/z usb/z\n"
       "home/z usb/z\r\n",
       "twinfold: 1 pair added to ctl.txt\n"},
      {"a byte-order mark and a Ctrl-Z: the new lines go before the Ctrl-Z",
       {"home/", "usb/", "home/a", "home/b"},
       "\xEF\xBB\xBFhome/a usb/a\r\n\x1A"
       "after",
       {},
       "\xEF\xBB\xBFhome/a usb/a\r\nhome/b usb/b\r\n\x1A"
       "after",
       "twinfold: 1 pair added to ctl.txt\n"},
      {"the program's own files and a trash at the top are left out, named with --verbose",
       {"home/", "usb/", "home/.a.twinfold-Ab12Cd", "usb/r.conflict-20260101-101010",
        "home/r.conflict-20260101-101010-2", "home/.Trash/", "home/.Trash/t", "usb/.Trash-1000/",
        "usb/.Trash-1000/t", "home/sub/", "home/sub/.Trash/", "home/sub/.Trash/kept",
        "home/rqx.rqx"},
       {},
       {"--verbose"},
       "home/sub/.Trash/kept usb/sub/.Trash/kept\r\n",
       "twinfold: skipped usb/.Trash-1000: a trash\n"
       "twinfold: skipped home/.Trash: a trash\n"
       "twinfold: skipped home/.a.twinfold-Ab12Cd: a temporary copy\n"
       "twinfold: skipped usb/r.conflict-20260101-101010: a conflict copy\n"
       "twinfold: skipped home/r.conflict-20260101-101010-2: a conflict copy\n"
       "twinfold: skipped home/rqx.rqx: the work file\n"
       "twinfold: added home/sub/.Trash/kept usb/sub/.Trash/kept\n"
       "twinfold: 1 pair added to ctl.txt\n"},
      {"a file against a directory is said and not added; the rest goes on",
       {"home/", "usb/", "home/x", "usb/x/", "usb/x/y", "home/z"},
       {},
       {},
       "home/z usb/z\r\n",
       "twinfold: home/x usb/x: not added: a directory and a file\n"
       "twinfold: 1 pair added to ctl.txt\n",
       1},
  };
}

class AddTreesTest : public TwinfoldTest {
 protected:
  // Each file holds its own path, so the two sides of a pair differ in content as well; --add
  // lists them without regard to that.
  void make(const std::vector<std::string>& paths) {
    for (const std::string& p : paths) {
      if (p.ends_with('/')) {
        ASSERT_EQ(mkdir((dir / p).c_str(), 0755), 0) << p;
      } else {
        ASSERT_TRUE(write_file(dir / p, p)) << p;
      }
    }
  }
  // Started in the scratch directory, so the relative operands given here are also the names
  // written into the control file.
  Spawned add(std::vector<std::string> options, std::vector<std::string> operands) {
    std::vector<std::string> argv = {TWINFOLD_BINARY, "--add"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), operands.begin(), operands.end());
    return spawn(argv, {.cwd = dir.path()});
  }
};

TEST_F(AddTreesTest, LinesAppendedForEachTree) {
  std::vector<TreeCase> cases = layout_cases();
  // The temporary vector lives until the loop ends, so its cases can be moved out instead of
  // copied.
  for (TreeCase& c : control_and_skip_cases()) cases.push_back(std::move(c));
  for (const TreeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from nothing, or entries of the last one would be paired as well. The
    // result of unlink is not checked, since before the first case there is no control file to
    // remove.
    test_support::remove_tree(dir / "home");
    test_support::remove_tree(dir / "usb");
    unlink((dir / "ctl.txt").c_str());
    make(c.paths);
    // Without a value no file is written, so --add has to make the control file itself; an empty
    // string would give an empty file instead.
    if (c.control_before) {
      ASSERT_TRUE(write_file(dir / "ctl.txt", *c.control_before));
    }
    const Spawned r = add(c.options, {"home", "usb", "ctl.txt"});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(same_bytes(read_file(dir / "ctl.txt"), c.control_after));
    // This is the work file beside the control file; the rqx.rqx one case puts inside home is part
    // of its tree.
    EXPECT_FALSE(exists(dir / "rqx.rqx"));
    // A second --add finds every file named, and leaves the file as it is.
    const struct stat before = stat_of(dir / "ctl.txt");
    // The same options are needed again: without its --exclude patterns, this command would add
    // the files the first one left out.
    const Spawned again = add(c.options, {"home", "usb", "ctl.txt"});
    EXPECT_EQ(again.status, c.status);
    // Searched for rather than compared whole, because skipped entries and pairs not added are
    // reported again ahead of the count.
    EXPECT_NE(again.err.find("twinfold: 0 pairs added to ctl.txt\n"), std::string::npos)
        << again.err;
    // Equal bytes alone would not tell an untouched file from one replaced by an identical copy; a
    // replacement would have another inode.
    EXPECT_EQ(stat_of(dir / "ctl.txt").st_ino, before.st_ino);
    EXPECT_TRUE(same_bytes(read_file(dir / "ctl.txt"), c.control_after));
  }
}

}  // namespace
}  // namespace e2e
