#include "tests/support/temp_dir.h"

#include <ftw.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

namespace test_support {
namespace {

// Whether the last pass below gave any directory back its owner's rights.
bool opened_any = false;

int open_up(const char* path, const struct stat* st, int type, struct FTW*) {
  // FTW_DNR: a directory that cannot be read; its entries are reached on the next pass.
  if ((type == FTW_D || type == FTW_DNR) && (st->st_mode & 0700) != 0700) {
    if (chmod(path, (st->st_mode & 07777) | 0700) == 0) opened_any = true;
  }
  return 0;
}

int remove_one(const char* path, const struct stat*, int, struct FTW*) {
  std::remove(path);
  return 0;
}

}  // namespace

TempDir::TempDir(const std::string& parent) {
  std::string base = parent;
  if (base.empty()) {
    const char* t = std::getenv("TMPDIR");
    base = (t != nullptr && *t != '\0') ? t : "/tmp";
  }
  std::string tmpl = base + "/twinfold-test-XXXXXX";
  if (mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
}

TempDir::~TempDir() {
  remove_tree(path_);
}

void remove_tree(const std::string& path) {
  if (path.empty()) return;
  // One pass per level of directories that could not be read; each pass
  // reaches one level deeper.
  do {
    opened_any = false;
    nftw(path.c_str(), open_up, 16, FTW_PHYS);
  } while (opened_any);
  nftw(path.c_str(), remove_one, 16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace test_support
