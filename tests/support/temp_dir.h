// Temporary directories for tests, removed with everything in them.
#ifndef TWINFOLD_TESTS_SUPPORT_TEMP_DIR_H_
#define TWINFOLD_TESTS_SUPPORT_TEMP_DIR_H_

#include <string>
#include <string_view>

namespace test_support {

// A directory of its own under parent (empty: $TMPDIR, else /tmp), removed
// with everything in it when the object goes, whatever modes a test left.
class TempDir {
 public:
  explicit TempDir(const std::string& parent = {});
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The directory's path; empty when it could not be made.
  const std::string& path() const { return path_; }
  // The path of name inside the directory.
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// Removes path and everything below it without following links, after
// opening up every directory a test made unreadable or read-only.
void remove_tree(const std::string& path);

}  // namespace test_support

#endif  // TWINFOLD_TESTS_SUPPORT_TEMP_DIR_H_
