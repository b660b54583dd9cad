// Small file helpers for tests: whole files read and written by path,
// modification times set and read, directory listings, test content.
#ifndef TWINFOLD_TESTS_SUPPORT_FILE_HELPERS_H_
#define TWINFOLD_TESTS_SUPPORT_FILE_HELPERS_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// The whole content of the file at path; empty when it cannot be read.
std::string read_file(const std::string& path);
// Writes content as the whole file at path; false when any of it could not
// be written. With mode the file gets exactly those permission bits, whatever
// the umask; without, a new file is made 0644 less the umask and an existing
// one keeps its own.
bool write_file(const std::string& path, std::string_view content,
                std::optional<mode_t> mode = std::nullopt);
// Whether anything, a dangling link included, stands at path.
bool exists(const std::string& path);
// Whether path is a directory itself, not a link to one.
bool is_directory(const std::string& path);

// Sets the modification time of path (a link itself, not its target); the
// access time is left as it is.
bool set_mtime(const std::string& path, time_t sec, long nsec = 0);
// write_file, then set_mtime.
bool make_file(const std::string& path, std::string_view content, time_t sec, long nsec = 0);
// A file of size bytes that holds no data blocks (all zero), then set_mtime.
bool make_sparse(const std::string& path, off_t size, time_t sec);
// The lstat of path; all zero when there is nothing there.
struct stat stat_of(const std::string& path);
// The modification time of path (lstat); zero when there is nothing there.
struct timespec mtime_of(const std::string& path);
// The names in a directory, sorted, without "." and "..".
std::vector<std::string> names_in(const std::string& dir);
// The names in dir of the program's temporary copies: those that carry its
// tag ".twinfold-". A copy under way stands under such a name.
std::vector<std::string> temp_copies(const std::string& dir);

// n bytes of a pattern that takes every value and does not repeat at block
// sizes, so that a block copied twice, left out or out of place shows.
std::string pattern(size_t n);

}  // namespace test_support

#endif  // TWINFOLD_TESTS_SUPPORT_FILE_HELPERS_H_
