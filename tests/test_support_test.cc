// The test support itself: programs run without a terminal, temporary
// directories, whole files written with their modes, the time zone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/file_helpers.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zone.h"

namespace test_support {
namespace {

// One run of spawn and all it must give back. Cases name only the fields they care about: an out
// or err left unset expects that stream to be empty, so stray output fails the case too.
struct SpawnCase {
  const char* name;
  std::string script;  // run by sh -c
  // Left alone, it runs with the defaults of SpawnOptions, which the cases "new_session" and
  // "no_input_reads_dev_null" pin down.
  SpawnOptions options{};
  // The exit code of the shell, or 128 plus the signal number when a signal ended it.
  int status;
  std::string out{};
  std::string err{};
};
// googletest finds this by argument-dependent lookup and prints the case's name in a failure
// instead of the raw bytes of the struct.
void PrintTo(const SpawnCase& c, std::ostream* os) {
  *os << c.name;
}

class SpawnTest : public ::testing::TestWithParam<SpawnCase> {};

TEST_P(SpawnTest, RunsTheProgramAsTheOptionsSay) {
  const SpawnCase& c = GetParam();
  // A steady clock, so that a change of the system time cannot upset the limit checked at the end.
  const auto started = std::chrono::steady_clock::now();
  const Spawned r = spawn({"sh", "-c", c.script}, c.options);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  // Nothing here takes long but a program killed at its deadline, which must
  // not wait for a child that outlives it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

// Whether the shell leads a session of its own: field 6 of its stat line.
constexpr const char* kOwnSession =
    "read -r pid comm state ppid pgrp sid rest </proc/$$/stat; "
    "[ \"$sid\" = \"$$\" ]";

// Exit 4 in the first case shows two things at once: the code is passed on, and standard input is
// no terminal. kOwnSession exits 0 when the session id equals the shell's pid, so the same script
// gives 0 by default and 1 with new_session off. In the deadline case sleep outlasts the 300 ms:
// "early" is kept, "late" is never printed, and SIGKILL (9) makes the status 137.
INSTANTIATE_TEST_SUITE_P(
    Options, SpawnTest,
    ::testing::Values(SpawnCase{.name = "both_streams_and_status",
                                .script = "printf out; printf err >&2; [ -t 0 ] || exit 4",
                                .status = 4,
                                .out = "out",
                                .err = "err"},
                      SpawnCase{.name = "no_input_reads_dev_null",
                                .script = "[ \"$(readlink /proc/$$/fd/0)\" = /dev/null ] && cat",
                                .status = 0},
                      SpawnCase{.name = "input_then_its_end",
                                .script = "cat; echo end",
                                .options = {.input = "one\ntwo\n"},
                                .status = 0,
                                .out = "one\ntwo\nend\n"},
                      SpawnCase{.name = "output_dropped",
                                .script = "printf out; printf err >&2",
                                .options = {.keep_output = false},
                                .status = 0,
                                .err = "err"},
                      SpawnCase{.name = "current_directory",
                                .script = "pwd",
                                .options = {.cwd = "/"},
                                .status = 0,
                                .out = "/\n"},
                      SpawnCase{.name = "new_session", .script = kOwnSession, .status = 0},
                      SpawnCase{.name = "caller_session",
                                .script = kOwnSession,
                                .options = {.new_session = false},
                                .status = 1},
                      // The shell's own child holds the pipes: it is killed with the shell.
                      SpawnCase{.name = "killed_at_the_deadline_with_its_children",
                                .script = "printf early; sleep 60; echo late",
                                .options = {.timeout = std::chrono::milliseconds(300)},
                                .status = 128 + 9,
                                .out = "early",
                                .err = "\n(killed at the deadline)"}),
    [](const auto& info) { return std::string(info.param.name); });

// The status -1 cannot be mistaken for an exit code, which lies in 0 to 255; the reason comes back
// in err.
TEST(Spawn, ProgramThatCannotRunIsReported) {
  const Spawned r = spawn({"/no/such/program"});
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "cannot run /no/such/program: No such file or directory");
}

TEST(TempDir, IsRemovedWithWhatTestsLeftThereButNotWhatLinksNameOutside) {
  TempDir outside;
  ASSERT_TRUE(write_file(outside / "keep", "kept"));
  // Declared outside the block, as the path is needed after the directory object is gone.
  std::string path;
  {
    TempDir dir(outside.path());
    path = dir.path();
    // rfind from position 0 can match only at the start, so this tests for a prefix.
    ASSERT_EQ(path.rfind(outside.path() + "/", 0), 0u) << path;
    ASSERT_EQ(mkdir((dir / "closed").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir / "closed/inner").c_str(), 0700), 0);
    ASSERT_TRUE(write_file(dir / "closed/inner/file", "x", 0));
    // Modes are taken away only after the contents exist, since nothing could be created below
    // afterwards. Removal then has to cope with a directory it cannot list (0) inside one whose
    // entries it cannot unlink (0500), unless it runs as root.
    ASSERT_EQ(chmod((dir / "closed/inner").c_str(), 0), 0);
    ASSERT_EQ(chmod((dir / "closed").c_str(), 0500), 0);
    // Points at the parent of the directory being removed: a removal that followed links would
    // delete "keep".
    ASSERT_EQ(symlink(outside.path().c_str(), (dir / "link").c_str()), 0);
    ASSERT_EQ(symlink((outside / "keep").c_str(), (dir / "file_link").c_str()), 0);
  }
  EXPECT_FALSE(exists(path));
  EXPECT_EQ(read_file(outside / "keep"), "kept");
  EXPECT_EQ(names_in(outside.path()), std::vector<std::string>{"keep"});
}

TEST(WriteFile, GivesExactlyTheModeAskedForAndKeepsAnExistingOne) {
  TempDir dir;
  // The umask belongs to the whole process, so it is put back before the first ASSERT, which could
  // return early. Under 077 a plain create with 04751 would lose its group and other bits and give
  // 04700.
  const mode_t saved = umask(077);
  const bool set_id = write_file(dir / "set_id", "content", 04751);
  const bool made = write_file(dir / "plain", "first");
  umask(saved);
  ASSERT_TRUE(set_id);
  ASSERT_TRUE(made);
  EXPECT_EQ(stat_of(dir / "set_id").st_mode & 07777, 04751u);
  EXPECT_EQ(read_file(dir / "set_id"), "content");
  EXPECT_EQ(stat_of(dir / "plain").st_mode & 07777, 0600u) << "a new file takes the umask";
  // 0604 differs from the 0600 the file was created with, so the check below shows that rewriting
  // left the mode alone.
  ASSERT_EQ(chmod((dir / "plain").c_str(), 0604), 0);
  ASSERT_TRUE(write_file(dir / "plain", "second"));
  EXPECT_EQ(stat_of(dir / "plain").st_mode & 07777, 0604u);
  EXPECT_EQ(read_file(dir / "plain"), "second");
}

// The zone a test sets is gone when it ends: the caller's TZ comes back, and
// a TZ the caller did not have is removed, not left empty (which reads as UTC).
TEST(ScopedZone, PutsBackTheCallersZone) {
  // Declared first, it is destroyed last, after the loop has set and unset TZ directly.
  const ScopedZone test_process;  // this test's own changes undone at its end
  const std::optional<std::string> zones[] = {"UTC0", std::nullopt};
  for (const std::optional<std::string>& callers : zones) {
    SCOPED_TRACE(callers.value_or("(none)"));
    if (callers) {
      setenv("TZ", callers->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    {
      // Its destructor runs at the end of this block, before TZ is read again. The second zone set
      // through use() must not change what is restored: UTC0, XST-5:30, YST+3, then UTC0 again.
      ScopedZone zone("XST-5:30");
      EXPECT_STREQ(std::getenv("TZ"), "XST-5:30");
      zone.use("YST+3");
      EXPECT_STREQ(std::getenv("TZ"), "YST+3");
    }
    const char* after = std::getenv("TZ");
    // A null pointer becomes nullopt, which keeps an unset TZ distinct from an empty one.
    EXPECT_EQ(after != nullptr ? std::optional<std::string>(after) : std::nullopt, callers);
  }
}

}  // namespace
}  // namespace test_support
