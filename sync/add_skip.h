// The names --add leaves out of a walk: the program's own files, the
// trash, and what the user excludes.
#ifndef TWINFOLD_SYNC_ADD_SKIP_H_
#define TWINFOLD_SYNC_ADD_SKIP_H_

#include <span>
#include <string>
#include <string_view>

#include "sync/conflict_copy.h"  // is_conflict_copy_name, for the walk

// A copy under way: ".NAME.twinfold-" and six letters or digits.
bool is_temporary_copy_name(std::string_view name);
// A trash at the top of a tree: ".Trash" or ".Trash-UID".
bool is_trash_name(std::string_view name);
// Whether a pattern matches the relative path or the last name, as
// fnmatch(3) does without flags: "*" also matches '/' in the path.
bool is_excluded(std::span<const std::string> patterns, std::string_view rel,
                 std::string_view name);

#endif  // TWINFOLD_SYNC_ADD_SKIP_H_
