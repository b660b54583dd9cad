/*
 * Tests names by their shape alone, without looking at the file system, so that a walk can leave
 * entries out. The character tests use ASCII ranges and do not depend on the locale.
 */
#include "sync/add_skip.h"

#include <fnmatch.h>

#include <algorithm>

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_alnum(char c) {
  return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), is_digit);
}

}  // namespace

bool is_temporary_copy_name(std::string_view name) {
  constexpr std::string_view kTag = ".twinfold-";
  constexpr size_t kRandom = 6;
  // The shortest match has 2 + 10 + 6 = 18 characters, as in ".x.twinfold-ABCDEF"; the check also
  // keeps the subtractions below from wrapping around.
  if (name.size() < 2 + kTag.size() + kRandom || name[0] != '.') return false;
  const std::string_view tail = name.substr(name.size() - kRandom);
  return name.substr(name.size() - kRandom - kTag.size(), kTag.size()) == kTag &&
         std::all_of(tail.begin(), tail.end(), is_alnum);
}

bool is_trash_name(std::string_view name) {
  constexpr std::string_view kTrash = ".Trash";
  if (!name.starts_with(kTrash)) return false;
  const std::string_view rest = name.substr(kTrash.size());
  // For ".Trash-" the digits are empty, which all_digits refuses.
  return rest.empty() || (rest[0] == '-' && all_digits(rest.substr(1)));
}

bool is_excluded(std::span<const std::string> patterns, std::string_view rel,
                 std::string_view name) {
  if (patterns.empty()) return false;
  // fnmatch needs null-terminated text, which a string_view does not promise.
  const std::string rel_text(rel);
  const std::string name_text(name);
  for (const std::string& pattern : patterns) {
    if (::fnmatch(pattern.c_str(), rel_text.c_str(), 0) == 0) return true;
    if (::fnmatch(pattern.c_str(), name_text.c_str(), 0) == 0) return true;
  }
  return false;
}
