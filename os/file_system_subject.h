// For the tests that run one behaviour over both file systems: each
// implementation with a directory of the test's own and the means to lay
// files out in it and describe what is there, in one vocabulary:
// "file:CONTENT", "dir", "fifo", "link:TARGET" (a link is described as
// "link" alone) and "none".
#ifndef TWINFOLD_OS_FILE_SYSTEM_SUBJECT_H_
#define TWINFOLD_OS_FILE_SYSTEM_SUBJECT_H_

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "os/fake_file_system.h"
#include "os/file_system.h"
#include "os/real_file_system.h"
#include "tests/support/file_helpers.h"
#include "tests/support/temp_dir.h"

// Tests act through fs() but prepare and check through make and describe, which go around that
// interface. A mistake in a call under test is then not hidden by the same mistake in the check.
class FsSubject {
 public:
  virtual ~FsSubject() = default;
  virtual FileSystem& fs() = 0;
  // The test's directory; empty when it could not be made.
  virtual const std::string& root() const = 0;
  // Makes name as description says; false when it could not.
  virtual bool make(const std::string& name, std::string_view description) = 0;
  virtual std::string describe(const std::string& name) const = 0;

  // Joins without any checks: with an empty root, "a" would become "/a", at the top of the real
  // tree. Tests therefore make sure that root() is not empty first.
  std::string operator/(std::string_view name) const { return root() + "/" + std::string(name); }
  // Works in the order given and stops at the first entry that fails, leaving the earlier ones in
  // place.
  bool lay_out(const std::vector<std::pair<std::string, std::string>>& entries) {
    for (const auto& [name, description] : entries) {
      if (!make(name, description)) return false;
    }
    return true;
  }
};

namespace fs_subject_detail {

// Mode 0 stands for nothing there. content matters for a regular file alone, so callers may pass
// an empty one for the rest.
inline std::string describe_mode(mode_t mode, std::string_view content) {
  if (S_ISREG(mode)) return "file:" + std::string(content);
  if (S_ISDIR(mode)) return "dir";
  if (S_ISFIFO(mode)) return "fifo";
  if (S_ISLNK(mode)) return "link";
  return mode == 0 ? "none" : "other";
}

}  // namespace fs_subject_detail

class RealSubject final : public FsSubject {
 public:
  FileSystem& fs() override { return fs_; }
  const std::string& root() const override { return dir_.path(); }
  bool make(const std::string& name, std::string_view description) override {
    const std::string path = *this / name;
    if (description == "dir") return ::mkdir(path.c_str(), 0755) == 0;
    if (description == "fifo") return ::mkfifo(path.c_str(), 0644) == 0;
    if (description.starts_with("file:")) {
      return test_support::write_file(path, description.substr(5));
    }
    if (description.starts_with("link:")) {
      // The target is copied into a string because symlink needs a closing NUL, which a
      // string_view does not promise. It is stored as written, so "link:t" leads to t beside the
      // link.
      return ::symlink(std::string(description.substr(5)).c_str(), path.c_str()) == 0;
    }
    return false;
  }
  std::string describe(const std::string& name) const override {
    const std::string path = *this / name;
    const struct stat st = test_support::stat_of(path);
    // Only a regular file is read: opening a FIFO to read it could wait forever for a writer.
    return fs_subject_detail::describe_mode(
        st.st_mode, S_ISREG(st.st_mode) ? test_support::read_file(path) : "");
  }

 private:
  test_support::TempDir dir_;
  RealFileSystem fs_;
};

class FakeSubject final : public FsSubject {
 public:
  // One fixed modification time for the files make lays out, so that results do not depend on the
  // clock.
  static constexpr int64_t kMtime = 1'600'000'000;

  // Members are initialised before the body runs, so root_ already has its value here. The
  // directory must exist before make puts entries in it.
  FakeSubject() { fake_.add_directory(root_); }
  FileSystem& fs() override { return fake_; }
  const std::string& root() const override { return root_; }
  bool make(const std::string& name, std::string_view description) override {
    const std::string path = *this / name;
    if (description == "dir") return fake_.add_directory(path);
    if (description == "fifo") return fake_.add_fifo(path);
    if (description.starts_with("file:")) {
      return fake_.add_file(path, description.substr(5), kMtime);
    }
    if (description.starts_with("link:")) {
      return fake_.add_symlink(path, std::string(description.substr(5)));
    }
    return false;
  }
  std::string describe(const std::string& name) const override {
    const std::string path = *this / name;
    // A path without content gives an empty string, and the mode then decides the word.
    return fs_subject_detail::describe_mode(fake_.info(path, false).mode,
                                            fake_.content(path).value_or(""));
  }
  // For tests that need the fake's own controls, which FileSystem does not offer.
  FakeFileSystem& fake() { return fake_; }

 private:
  FakeFileSystem fake_;
  std::string root_ = "/test";
};

// One implementation, by name, for a parameterised suite.
struct FsSubjectKind {
  const char* name;
  // A plain function pointer, which lambdas without captures convert to. Each call builds a new
  // subject that the caller owns.
  std::unique_ptr<FsSubject> (*make)();
};

// Suites instantiated over this list run once for each entry, so an implementation added here
// joins them all.
inline const FsSubjectKind kFsSubjectKinds[] = {
    {"Real", [] { return std::unique_ptr<FsSubject>(new RealSubject); }},
    {"Fake", [] { return std::unique_ptr<FsSubject>(new FakeSubject); }},
};

// GoogleTest finds this by its argument's type and prints the name in place of the struct's raw
// bytes.
inline void PrintTo(const FsSubjectKind& kind, std::ostream* out) {
  *out << kind.name;
}

inline std::string fs_subject_name(const ::testing::TestParamInfo<FsSubjectKind>& info) {
  // Becomes the end of the test's name, so a kind's name must be unique and made of letters,
  // digits and underscores.
  return info.param.name;
}

#endif  // TWINFOLD_OS_FILE_SYSTEM_SUBJECT_H_
