/*
 * Makes, reads and inspects test files straight through POSIX calls, reporting failure as false,
 * an empty result or zeros and leaving the caller to assert on it. The writers hold their
 * descriptor in an OwnedFd and count close's result as part of success. Modification times are set
 * by path only after that close, because a later write would move them again.
 */
#include "tests/support/file_helpers.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "tests/support/owned_fd.h"

namespace test_support {

std::string read_file(const std::string& path) {
  std::string content;
  const OwnedFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.is_open()) return content;
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    content.append(buf, static_cast<size_t>(n));
  }
  return content;
}

bool write_file(const std::string& path, std::string_view content, std::optional<mode_t> mode) {
  OwnedFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode.value_or(0644)));
  if (!fd.is_open()) return false;
  bool ok = true;
  while (ok && !content.empty()) {
    const ssize_t n = write(fd.get(), content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    // A write that takes nothing counts as failure, so the loop cannot spin without progress.
    ok = n > 0;
    if (ok) content.remove_prefix(static_cast<size_t>(n));
  }
  // After the writes: a write by an unprivileged owner would drop set-id bits.
  if (ok && mode) ok = fchmod(fd.get(), *mode) == 0;
  // reset comes first so the close happens, and its error counts, whatever ok already is.
  return fd.reset() == 0 && ok;
}

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool is_directory(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool set_mtime(const std::string& path, time_t sec, long nsec) {
  const struct timespec times[2] = {{0, UTIME_OMIT}, {sec, nsec}};
  return utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

bool make_file(const std::string& path, std::string_view content, time_t sec, long nsec) {
  return write_file(path, content) && set_mtime(path, sec, nsec);
}

bool make_sparse(const std::string& path, off_t size, time_t sec) {
  OwnedFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd.is_open()) return false;
  // The file was just truncated to nothing, so growing it leaves one hole and writes no data.
  const bool sized = ftruncate(fd.get(), size) == 0;
  return fd.reset() == 0 && sized && set_mtime(path, sec);
}

struct stat stat_of(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) st = {};
  return st;
}

struct timespec mtime_of(const std::string& path) {
  return stat_of(path).st_mtim;
}

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (const dirent* e = readdir(d)) {
    const std::string_view n = e->d_name;
    // The name is copied here because the next readdir may overwrite the entry.
    if (n != "." && n != "..") names.emplace_back(n);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> temp_copies(const std::string& dir) {
  std::vector<std::string> found;
  for (std::string& n : names_in(dir)) {
    if (n.find(".twinfold-") != std::string::npos) found.push_back(std::move(n));
  }
  return found;
}

std::string pattern(size_t n) {
  std::string s(n, '\0');
  // 7 * i alone would repeat every 256 bytes; i / 251 shifts it. Byte 0 is 0, but byte 256 is
  // (1792 + 1) & 0xFF = 1. The whole repeats only after 251 * 256 = 64256 bytes.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

}  // namespace test_support
