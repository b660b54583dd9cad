// The fixture of the pair update's tests: a pair a and b in a scratch directory.
#ifndef TWINFOLD_SYNC_UPDATE_TEST_UTIL_H_
#define TWINFOLD_SYNC_UPDATE_TEST_UTIL_H_

#include <sys/stat.h>

#include <string>

#include "sync/temp_dir_test.h"

namespace sync_test {

constexpr Words kOld = words_of(1999, 12, 31, 23, 59, 58);
constexpr Words kNew = words_of(2024, 2, 29, 12, 0, 0);

class UpdateTest : public TempDirTest {
 protected:
  std::string a() const { return path("a"); }
  std::string b() const { return path("b"); }
  // A pair listed for the first time: the file with the later stamp wins.
  void new_pair_line() { set_line(a() + " " + b() + "\n"); }

  struct stat stat_of(const std::string& p) {
    struct stat st = {};
    EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
    return st;
  }
};

}  // namespace sync_test

#endif  // TWINFOLD_SYNC_UPDATE_TEST_UTIL_H_
