#include "sync/record_spool.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "os/fd.h"
#include "tests/support/file_helpers.h"
#include "tests/support/temp_dir.h"

namespace {

// Sets TMPDIR for the test's span, as the spool reads it when it makes its files.
class ScopedTmpdir {
 public:
  explicit ScopedTmpdir(const std::string& dir) {
    const char* old = std::getenv("TMPDIR");
    had_ = old != nullptr;
    if (had_) old_ = old;
    ::setenv("TMPDIR", dir.c_str(), 1);
  }
  ~ScopedTmpdir() {
    if (had_) {
      ::setenv("TMPDIR", old_.c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

 private:
  bool had_ = false;
  std::string old_;
};

// What print writes, read back from a file.
std::string printed(RecordSpool& spool, const test_support::TempDir& dir) {
  const std::string path = dir / "printed";
  Fd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  EXPECT_TRUE(spool.print(out.get()).ok());
  return test_support::read_file(path);
}

// Interleaved lines come out by section, each in its order, past the
// buffered bytes (so through the files), the summary last; the files are
// unlinked: nothing is left in the temporary directory.
TEST(RecordSpool, PrintsTheUnsettledThenTheChangesThenTheSummary) {
  test_support::TempDir dir;
  const ScopedTmpdir tmp(dir.path());
  RecordSpool spool;
  EXPECT_TRUE(spool.empty());
  spool.set_summary("summary\n");
  EXPECT_TRUE(spool.empty()) << "a summary alone is no record";
  std::string unsettled, changes;
  for (int i = 0; i < 3000; ++i) {
    const std::string u = "unsettled " + std::to_string(i) + "\n";
    const std::string c = "change " + std::to_string(i) + "\n";
    spool.add(RecordSpool::kUnsettled, u);
    spool.add(RecordSpool::kChanges, c);
    unsettled += u;
    changes += c;
  }
  EXPECT_FALSE(spool.empty());
  EXPECT_EQ(test_support::names_in(dir.path()).size(), 0u);
  EXPECT_EQ(printed(spool, dir), unsettled + changes + "summary\n");
  EXPECT_TRUE(spool.empty());
}

// Where its files cannot be made, the lines still in memory are printed and
// those that were lost are counted and said: none passes unseen.
TEST(RecordSpool, LinesThatCouldNotBeKeptAreSaid) {
  test_support::TempDir dir;
  const ScopedTmpdir tmp(dir / "no-such-directory");
  RecordSpool spool;
  spool.set_summary("summary\n");
  const std::string line(100, 'x');
  for (int i = 0; i < 200; ++i) spool.add(RecordSpool::kUnsettled, line + "\n");
  const std::string out = printed(spool, dir);
  long shown = 0;
  for (size_t at = 0; (at = out.find(line + "\n", at)) != std::string::npos; at += line.size()) {
    ++shown;
  }
  const std::string said = "twinfold: ";
  const size_t note = out.find(said);
  ASSERT_NE(note, std::string::npos) << out;
  const long lost = std::atol(out.c_str() + note + said.size());
  EXPECT_GT(lost, 0);
  EXPECT_EQ(shown + lost, 200);
  EXPECT_TRUE(
      out.ends_with(" lines of this record could not be kept: No such file or directory\n"
                    "summary\n"))
      << out.substr(note);
}

}  // namespace
