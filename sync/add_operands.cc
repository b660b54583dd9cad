/*
 * Sorts the two operands by what stat finds at each path, then settles whether they form two
 * trees, one pair or a refusal. Errors and unusable kinds are refused first, which leaves only
 * missing, file and directory to combine. Two directories go on to trees, which opens them and
 * tests them for identity and nesting; what remains at the end goes to one_pair. A refusal keeps
 * the default form, so the caller must look at refusal before form.
 */
#include "sync/add_operands.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "os/files.h"

namespace {

enum class Found { kMissing, kFile, kDirectory, kOther, kError };

// Follows symbolic links, so a link counts as what it points to and a dangling one as missing.
// Only ENOENT means missing; another failure, such as ENOTDIR, is an error whose errno goes to
// *error.
Found found_at(const char* path, int* error) {
  struct stat st;
  if (::stat(path, &st) != 0) {
    *error = errno;
    return errno == ENOENT ? Found::kMissing : Found::kError;
  }
  if (S_ISDIR(st.st_mode)) return Found::kDirectory;
  return S_ISREG(st.st_mode) ? Found::kFile : Found::kOther;
}

// Whether the directory open at fd lies below the directory top, going up
// by "..": however either was spelt, and across mounts. O_PATH needs no
// read permission on the directories on the way.
bool is_below(int fd, const struct stat& top) {
  // A second descriptor for the same directory, so the climb can replace here at each step while
  // the caller's fd stays open.
  Fd here(::openat(fd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat st;
  if (!here.is_open() || ::fstat(here.get(), &st) != 0) return false;
  for (;;) {
    Fd up(::openat(here.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat parent;
    if (!up.is_open() || ::fstat(up.get(), &parent) != 0) return false;
    // From a/b/c with top a, the first step up reaches b and the second a, which answers true.
    if (same_file(parent, top)) return true;
    if (same_file(parent, st)) return false;  // the root is its own parent
    st = parent;
    here = std::move(up);
  }
}

// Keeps the pointers, not copies, so the operand strings must outlive the result.
AddOperands refused(Refusal refusal, const char* path, const char* other = nullptr, int error = 0) {
  AddOperands operands;
  operands.refusal = refusal;
  operands.path = path;
  operands.other = other;
  operands.error = error;
  return operands;
}

// Two directories: open, and neither the other nor inside it.
AddOperands trees(const char* path_a, const char* path_b) {
  AddOperands operands;
  // Opened for reading, unlike the O_PATH descriptors of the climb, because the caller walks the
  // trees through these.
  operands.top_a = Fd(::open(path_a, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!operands.top_a.is_open()) return refused(Refusal::kCannotUse, path_a, nullptr, errno);
  operands.top_b = Fd(::open(path_b, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!operands.top_b.is_open()) return refused(Refusal::kCannotUse, path_b, nullptr, errno);
  struct stat a, b;
  if (::fstat(operands.top_a.get(), &a) != 0 || ::fstat(operands.top_b.get(), &b) != 0) {
    return refused(Refusal::kCannotUse, path_a, nullptr, errno);
  }
  if (same_file(a, b)) return refused(Refusal::kSameDirectory, path_a, path_b);
  // Nesting is tried both ways round, and the inner directory is named first in the refusal.
  if (is_below(operands.top_b.get(), a)) return refused(Refusal::kInside, path_b, path_a);
  if (is_below(operands.top_a.get(), b)) return refused(Refusal::kInside, path_a, path_b);
  return operands;
}

// Two files of a pair, one of which may be missing, not the same file twice.
AddOperands one_pair(const char* path_a, const char* path_b) {
  struct stat a, b;
  // A path that stat cannot reach cannot be the same file as the other, so the comparison needs
  // both calls to succeed.
  if (::stat(path_a, &a) == 0 && ::stat(path_b, &b) == 0 && same_file(a, b)) {
    return refused(Refusal::kSameFile, path_a, path_b);
  }
  AddOperands operands;
  operands.form = AddForm::kOnePair;
  return operands;
}

}  // namespace

AddOperands check_add_operands(const char* path_a, const char* path_b) {
  int error_a = 0, error_b = 0;
  const Found a = found_at(path_a, &error_a);
  const Found b = found_at(path_b, &error_b);
  if (a == Found::kError) return refused(Refusal::kCannotUse, path_a, nullptr, error_a);
  if (b == Found::kError) return refused(Refusal::kCannotUse, path_b, nullptr, error_b);
  if (a == Found::kOther) return refused(Refusal::kNotFileOrDirectory, path_a);
  if (b == Found::kOther) return refused(Refusal::kNotFileOrDirectory, path_b);
  if (a == Found::kDirectory && b == Found::kDirectory) return trees(path_a, path_b);
  if (a == Found::kDirectory && b == Found::kFile) {
    return refused(Refusal::kDirectoryBesideFile, path_a, path_b);
  }
  if (b == Found::kDirectory && a == Found::kFile) {
    return refused(Refusal::kDirectoryBesideFile, path_b, path_a);
  }
  // The pairings with a directory or a file have returned above, so the other operand is missing
  // here.
  if (a == Found::kDirectory) return refused(Refusal::kMissing, path_b, path_a);
  if (b == Found::kDirectory) return refused(Refusal::kMissing, path_a, path_b);
  if (a == Found::kMissing && b == Found::kMissing) {
    return refused(Refusal::kBothMissing, path_a, path_b);
  }
  return one_pair(path_a, path_b);
}
