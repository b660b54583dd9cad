// FakeFileSystem's faults: a failed call changes nothing, and a change made
// just before a call is what the call sees.
#include <gtest/gtest.h>
#include <linux/limits.h>
#include <sys/stat.h>

#include <cerrno>
#include <sstream>
#include <string>

#include "os/fake_file_system.h"

namespace {

// Everything a test could see of the fake: each name's status, content and
// attributes, and the open descriptors.
std::string snapshot(const FakeFileSystem& fake) {
  std::ostringstream out;
  for (const std::string& name : fake.names()) {
    // Links are not followed, so a link shows its own status, and a dangling one is still shown
    // instead of reading as nothing.
    const FileInfo i = fake.info(name, false);
    // The inode tells a replaced file from one changed in place, and the change time shows a touch
    // that left the content alone. std::oct stays in force on a stream until std::dec, so without
    // the reset the owner and sizes would be octal too.
    out << name << " ino " << i.ino << " mode " << std::oct << i.mode << std::dec << " owner "
        << i.uid << ":" << i.gid << " size " << i.size << " mtime " << i.mtime.tv_sec << "."
        << i.mtime.tv_nsec << " ctime " << i.ctime.tv_sec << "." << i.ctime.tv_nsec;
    if (S_ISREG(i.mode)) out << " [" << fake.content(name).value_or("?") << "]";
    for (const auto& [key, value] : fake.xattrs(name)) out << " " << key << "=" << value;
    out << "\n";
  }
  // Only number and path are shown here, not the offset. A moved offset comes to light when the
  // test repeats the call.
  for (const auto& [fd, path] : fake.open_descriptors()) out << "fd " << fd << " " << path << "\n";
  return out.str();
}

// A file, a link to it and two open descriptors: one reading the file, one
// writing a new temporary file.
struct Opened {
  int in = -1;
  int out = -1;
};

// Two fresh fakes set up here must come out identical, down to inodes, stamps, descriptors and
// temporary names, since the test compares their snapshots. The two calls through the FileSystem
// interface are counted, so the counts of kOpenRead and kMakeTemp stand at 1 afterwards.
Opened set_up(FakeFileSystem& fake) {
  fake.add_file("/d/a", "alpha", 1000);
  // The target is relative to the link's own directory, so "/d/l" leads to "/d/a".
  fake.add_symlink("/d/l", "a");
  fake.add_xattr("/d/a", "user.x", "v");
  Opened s;
  FileInfo info;
  EXPECT_TRUE(fake.open_read("/d/a", s.in, info).ok());
  // make_temp writes the chosen name over the X's, so the template has to be a writable string,
  // not a literal.
  std::string temp = "/d/.t.XXXXXX";
  EXPECT_TRUE(fake.make_temp(temp.data(), s.out).ok());
  return s;
}

// What a call gave: its error, its step, and what it filled in.
std::string outcome(const Status& s, const std::string& filled = "") {
  // The space after the step is there even when nothing was filled in: a rename failed with EIO
  // gives "5 rename ". The test matches that prefix, so the order of the parts matters. The step
  // must not be null, not even on success.
  return std::to_string(s.error) + " " + s.what + " " + filled;
}

using Action = std::string (*)(FileSystem&, const Opened&);

// One row for each kind tested: the step its failure must name, and a call that succeeds on a fake
// from set_up. The action runs twice on the faulty fake, so it must start from fresh local
// variables each time; having no captures, it converts to a plain function pointer.
struct FailedCall {
  FsCall call;
  const char* what;
  Action action;
};

// What an action puts into its outcome matters as much as the error, because the retry is compared
// with the clean run by that string. kClose has a test of its own, since a failed close does
// change the descriptors.
const FailedCall kFailedCalls[] = {
    {FsCall::kStat, "status",
     [](FileSystem& fs, const Opened&) {
       FileInfo i;
       const Status s = fs.stat("/d/l", i);
       return outcome(s, std::to_string(i.ino) + " " + std::to_string(i.size));
     }},
    {FsCall::kOpenRead, "open",
     [](FileSystem& fs, const Opened&) {
       // The new descriptor's number is part of the outcome, so a failed open that used up a
       // number would make the retry differ from the clean run.
       int fd = -1;
       FileInfo i;
       const Status s = fs.open_read("/d/a", fd, i);
       return outcome(s, std::to_string(fd) + " " + std::to_string(i.present));
     }},
    {FsCall::kCheckWritable, "access",
     [](FileSystem& fs, const Opened&) { return outcome(fs.check_writable("/d/a")); }},
    {FsCall::kCheckDirectoryWritable, "access",
     [](FileSystem& fs, const Opened&) { return outcome(fs.check_directory_writable("/d")); }},
    {FsCall::kRealPath, "real path",
     [](FileSystem& fs, const Opened&) {
       // Starts as an empty string, so that the outcome can be read even when the failed call
       // writes nothing.
       char out[PATH_MAX] = "";
       const Status s = fs.real_path("/d/l", out);
       return outcome(s, out);
     }},
    {FsCall::kMakeTemp, "temporary file",
     [](FileSystem& fs, const Opened&) {
       // The template is made anew for each run, as a successful call uses up its X's. The
       // finished name is reported, so a failure that moved the serial on would give the retry
       // another name.
       std::string name = "/d/.u.XXXXXX";
       int fd = -1;
       const Status s = fs.make_temp(name.data(), fd);
       return outcome(s, name + " " + std::to_string(fd));
     }},
    {FsCall::kFstat, "status",
     [](FileSystem& fs, const Opened& s) {
       FileInfo i;
       return outcome(fs.fstat(s.in, i), std::to_string(i.size));
     }},
    {FsCall::kRead, "read",
     [](FileSystem& fs, const Opened& s) {
       // Shorter than the five bytes of "alpha", so the offset matters: the first read gives "al",
       // and a failed read that had moved on would make the retry give "ph".
       char buf[2];
       size_t got = 0;
       const Status st = fs.read(s.in, buf, got);
       return outcome(st, std::string(buf, got));
     }},
    {FsCall::kWrite, "write",
     [](FileSystem& fs, const Opened& s) { return outcome(fs.write(s.out, "xyz")); }},
    {FsCall::kCopyRange, "copy",
     [](FileSystem& fs, const Opened& s) {
       // Asking for 3 of 5 bytes leaves a rest: had the failed call moved data, the retry would
       // find only "ha" and report 2 instead of 3.
       size_t moved = 0;
       const Status st = fs.copy_range(s.in, s.out, 3, moved);
       return outcome(st, std::to_string(moved));
     }},
    {FsCall::kSync, "sync",
     [](FileSystem& fs, const Opened& s) { return outcome(fs.sync(s.out, true)); }},
    {FsCall::kSetTimes, "times",
     [](FileSystem& fs, const Opened& s) {
       return outcome(fs.set_times(s.out, {5, 0}));
     }},
    {FsCall::kSetOwner, "owner",
     [](FileSystem& fs, const Opened& s) { return outcome(fs.set_owner(s.out, 7, 8)); }},
    {FsCall::kSetMode, "mode",
     [](FileSystem& fs, const Opened& s) { return outcome(fs.set_mode(s.out, 0640)); }},
    {FsCall::kListXattrs, "attributes",
     [](FileSystem& fs, const Opened&) {
       // The empty buffer asks only for the length of the list, as listxattr does when given size
       // 0.
       size_t len = 0;
       const Status s = fs.list_xattrs("/d/a", {}, len);
       return outcome(s, std::to_string(len));
     }},
    {FsCall::kGetXattr, "attributes",
     [](FileSystem& fs, const Opened&) {
       char value[4];
       size_t len = 0;
       const Status s = fs.get_xattr("/d/a", "user.x", value, len);
       return outcome(s, std::string(value, len));
     }},
    {FsCall::kSetXattr, "attributes",
     [](FileSystem& fs, const Opened& s) { return outcome(fs.set_xattr(s.out, "user.y", "w")); }},
    {FsCall::kRename, "rename",
     [](FileSystem& fs, const Opened&) {
       // The retry can succeed only if the failed rename left "/d/a" under its old name.
       return outcome(fs.rename("/d/a", "/d/b", RenameMode::kReplace));
     }},
    {FsCall::kLink, "link",
     [](FileSystem& fs, const Opened&) { return outcome(fs.link("/d/a", "/d/c")); }},
    {FsCall::kRemove, "remove",
     [](FileSystem& fs, const Opened&) { return outcome(fs.remove("/d/l")); }},
    {FsCall::kMakeDirectory, "directory",
     [](FileSystem& fs, const Opened&) { return outcome(fs.make_directory("/d/e", 0700)); }},
    {FsCall::kSyncDirectoryOf, "sync",
     [](FileSystem& fs, const Opened&) { return outcome(fs.sync_directory_of("/d/a")); }},
};

// A failed call, then the same call again, ends as the call alone ends on a
// fake that never failed: the failure changed nothing at all.
TEST(FakeFileSystemFaultTest, AFailedCallChangesNothing) {
  for (const FailedCall& c : kFailedCalls) {
    // Several kinds share a step, such as "status" for both kStat and kFstat, so the trace adds
    // the kind's number.
    SCOPED_TRACE(c.what + std::string(" call ") + std::to_string(static_cast<int>(c.call)));
    FakeFileSystem clean;
    const Opened clean_opened = set_up(clean);
    const std::string once = c.action(clean, clean_opened);
    // The action must succeed when nothing is injected; otherwise the comparison with the retry
    // would only match two errors.
    EXPECT_EQ(once.substr(0, 2), "0 ");

    FakeFileSystem faulty;
    const Opened opened = set_up(faulty);
    // Calls are counted from the fake's making, and set_up has made some already: the next
    // kOpenRead is the 2nd, while the next kRename is the 1st.
    faulty.fail(c.call, faulty.calls(c.call) + 1, EIO);
    const std::string before = snapshot(faulty);
    const std::string failed = c.action(faulty, opened);
    EXPECT_TRUE(failed.starts_with(std::to_string(EIO) + " " + c.what + " ")) << failed;
    EXPECT_EQ(snapshot(faulty), before);
    // Catches what the snapshot leaves out: file offsets, the next descriptor number and the
    // serial of temporary names.
    EXPECT_EQ(c.action(faulty, opened), once);
    // Catches a clock moved on by the failed call: the retry's change would then be stamped a
    // second later than on the clean fake.
    EXPECT_EQ(snapshot(faulty), snapshot(clean));
  }
}

TEST(FakeFileSystemFaultTest, OnlyTheNthCallOfTheKindFails) {
  FakeFileSystem fake;
  fake.add_file("/a", "A", 1000);
  fake.fail(FsCall::kStat, 3, ELOOP);
  FileInfo info;
  int failed_at = 0;
  for (int nth = 1; nth <= 4; ++nth) {
    // Calls of other kinds between do not count.
    EXPECT_TRUE(fake.check_writable("/a").ok());
    // A later failure would overwrite the number, so 3 at the end also means that the fourth call
    // succeeded again.
    if (!fake.stat("/a", info).ok()) failed_at = nth;
  }
  EXPECT_EQ(failed_at, 3);
  // The failed third call is counted like the others.
  EXPECT_EQ(fake.calls(FsCall::kStat), 4);
  EXPECT_EQ(fake.calls(FsCall::kCheckWritable), 4);
  EXPECT_EQ(fake.calls(FsCall::kRename), 0);
}

// Linux releases a descriptor even when its close fails, so a failed close
// leaks nothing, and closing it again finds nothing to close.
TEST(FakeFileSystemFaultTest, AFailedCloseStillReleasesTheDescriptor) {
  FakeFileSystem fake;
  std::string name = "/.t.XXXXXX";
  int fd = -1;
  ASSERT_TRUE(fake.make_temp(name.data(), fd).ok());
  // By now name holds the finished name, which is the path the fake keeps with the descriptor.
  EXPECT_EQ(fake.open_descriptors(), (std::map<int, std::string>{{fd, name}}));
  fake.fail(FsCall::kClose, 1, EIO);
  const Status failed = fake.close(fd);
  EXPECT_EQ(failed.error, EIO);
  EXPECT_STREQ(failed.what, "close");
  EXPECT_TRUE(fake.open_descriptors().empty());
  // This is the second kClose, so no failure is injected: EBADF comes from the descriptor being
  // gone.
  EXPECT_EQ(fake.close(fd).error, EBADF);
  FileInfo info;
  EXPECT_EQ(fake.fstat(fd, info).error, EBADF);
}

// Copies until copy_range moves nothing, three bytes at a time; the copy's content.
std::string copy_all(FakeFileSystem& fake, const char* from) {
  int in = -1;
  FileInfo info;
  if (!fake.open_read(from, in, info).ok()) return "cannot open";
  // The handles close both descriptors on every way out, the early returns included, which the
  // check for open descriptors after each scenario depends on.
  FileHandle source(&fake, in);
  std::string name = "/.copy.XXXXXX";
  int out = -1;
  if (!fake.make_temp(name.data(), out).ok()) return "cannot make";
  FileHandle copy(&fake, out);
  size_t moved = 0;
  // Bounded, so that a copy that never ends fails instead of hanging.
  for (int round = 0; round < 10; ++round) {
    if (!fake.copy_range(in, out, 3, moved).ok()) return "cannot copy";
    // Moving nothing means the source's end as it is at that call, not the size seen at opening.
    // Unchanged, "alpha" takes three rounds: 3 bytes, 2 bytes, then 0.
    if (moved == 0) return fake.content(name).value_or("gone");
  }
  return "never ends";
}

// Each scenario sets a change up before some call and gives what the calls saw.
struct Meanwhile {
  // What is seen is a std::string, not a C string, because one scenario expects zero bytes in it.
  const char* name;
  std::string (*run)(FakeFileSystem&);
  std::string seen;
};

const Meanwhile kMeanwhile[] = {
    {"a source grows while it is copied",
     [](FakeFileSystem& fake) {
       // The first round has copied "alp" when the source becomes the ten bytes "alpha+more". The
       // rest follows in rounds of 3, 3 and 1, and a fifth moves 0, well within the bound of ten.
       fake.before(FsCall::kCopyRange, 2, [](FakeFileSystem& f) { f.append("/d/a", "+more"); });
       return copy_all(fake, "/d/a");
     },
     "alpha+more"},
    {"a source shrinks while it is copied",
     [](FakeFileSystem& fake) {
       // After "alp" the source's offset is 3, past the end of the new two-byte content, so the
       // second round moves 0. The copy is left with "alp", which the source never held as a
       // whole.
       fake.before(FsCall::kCopyRange, 2, [](FakeFileSystem& f) { f.write_file("/d/a", "al"); });
       return copy_all(fake, "/d/a");
     },
     "alp"},
    {"a file emptied under its writer gets a hole",
     [](FakeFileSystem& fake) {
       std::string name = "/d/.t.XXXXXX";
       int fd = -1;
       EXPECT_TRUE(fake.make_temp(name.data(), fd).ok());
       FileHandle out(&fake, fd);
       EXPECT_TRUE(fake.write(fd, "abc").ok());
       // The hook is set after make_temp, so it captures the finished name, and by value, as the
       // fake stores it. Emptying the file leaves the writer's offset at 3, so "d" lands there and
       // three zero bytes fill the gap.
       fake.before(FsCall::kWrite, 2, [name](FakeFileSystem& f) { f.write_file(name, ""); });
       EXPECT_TRUE(fake.write(fd, "d").ok());
       return fake.content(name).value_or("gone");
     },
     std::string("\0\0\0d", 4)},
    {"a file is rewritten in place before a read",
     [](FakeFileSystem& fake) {
       int fd = -1;
       FileInfo info;
       EXPECT_TRUE(fake.open_read("/d/a", fd, info).ok());
       FileHandle in(&fake, fd);
       // write_file keeps the inode, so the descriptor opened earlier reads the new content;
       // add_file would have put another file under the name.
       fake.before(FsCall::kRead, 1, [](FakeFileSystem& f) { f.write_file("/d/a", "omega"); });
       char buf[16];
       size_t got = 0;
       EXPECT_TRUE(fake.read(fd, buf, got).ok());
       return std::string(buf, got);
     },
     "omega"},
    {"a target is replaced between two looks",
     [](FakeFileSystem& fake) {
       // add_file puts a new inode under the name, so the second stat finds another file although
       // the path is the same.
       fake.before(FsCall::kStat, 2, [](FakeFileSystem& f) { f.add_file("/d/a", "edit", 1); });
       FileInfo first;
       FileInfo second;
       EXPECT_TRUE(fake.stat("/d/a", first).ok());
       EXPECT_TRUE(fake.stat("/d/a", second).ok());
       // The std::string is spelled out because the lambda must return one to fit the function
       // pointer; the bare conditional would give a const char*.
       return std::string(first.ino == second.ino ? "same file" : "another file");
     },
     "another file"},
    {"a name appears before a rename that must not replace it",
     [](FakeFileSystem& fake) {
       // The name is free until the rename is under way, so the refusal (17 is EEXIST) has to come
       // from the rename itself. "B" in the result shows that the newcomer was kept.
       fake.before(FsCall::kRename, 1, [](FakeFileSystem& f) { f.add_file("/d/b", "B", 1); });
       const Status s = fake.rename("/d/a", "/d/b", RenameMode::kNoReplace);
       return outcome(s) + fake.content("/d/b").value_or("");
     },
     "17 rename B"},
    {"the directory goes before a temporary file is made in it",
     [](FakeFileSystem& fake) {
       // The error is ENOENT (2), and the 0 says that names() is empty: the failed call did not
       // bring the directory back.
       fake.before(FsCall::kMakeTemp, 1, [](FakeFileSystem& f) { f.remove_tree("/d"); });
       std::string name = "/d/.t.XXXXXX";
       int fd = -1;
       const Status s = fake.make_temp(name.data(), fd);
       return outcome(s) + std::to_string(fake.names().size());
     },
     "2 temporary file 0"},
    {"a change before a failed call is made all the same",
     [](FakeFileSystem& fake) {
       fake.before(FsCall::kWrite, 1, [](FakeFileSystem& f) { f.append("/d/a", "!"); });
       fake.fail(FsCall::kWrite, 1, ENOSPC);
       // Descriptor 99 is below the first number the fake gives out, yet the result is ENOSPC (28)
       // and not EBADF: an injected failure comes before any look at the arguments.
       const Status s = fake.write(99, "x");
       return outcome(s) + fake.content("/d/a").value_or("");
     },
     "28 write alpha!"},
};

TEST(FakeFileSystemFaultTest, AChangeBeforeACallIsWhatTheCallSees) {
  for (const Meanwhile& c : kMeanwhile) {
    SCOPED_TRACE(c.name);
    // A new fake for each scenario starts the counts at 0, and add_file is not counted, so the
    // numbers given to before() refer to the scenario's own calls.
    FakeFileSystem fake;
    fake.add_file("/d/a", "alpha", 1000);
    EXPECT_EQ(c.run(fake), c.seen);
    EXPECT_TRUE(fake.open_descriptors().empty());
  }
}

}  // namespace
