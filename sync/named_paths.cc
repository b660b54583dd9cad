/*
 * Gathers relative paths as slices of one growing byte block and answers lookups by binary search.
 * Paths are noted first, then seal() sorts the index, and has() relies on that order.
 */
#include "sync/named_paths.h"

#include <algorithm>

std::string path_prefix(std::string_view dir) {
  std::string prefix(dir);
  if (!prefix.ends_with('/')) prefix += '/';
  return prefix;
}

void NamedPaths::keep(std::string_view rel) {
  if (rel.empty() || rel.size() >= (size_t{1} << kLengthBits)) return;  // no file has that path
  // The offset is taken before the append: "a/b" added at offset 5 gives 5 * 65536 + 3 = 327683.
  index_.push_back((Span{bytes_.size()} << kLengthBits) | rel.size());
  bytes_.append(rel);
}

void NamedPaths::note(std::string_view path) {
  // Both, where one top's prefix is the start of the other's.
  if (path.starts_with(prefix_a_)) keep(path.substr(prefix_a_.size()));
  if (path.starts_with(prefix_b_)) keep(path.substr(prefix_b_.size()));
}

void NamedPaths::note_pair(std::string_view path_a, std::string_view path_b) {
  // With prefixes "x/" and "x/x/", the paths "x/x/f" and "x/x/x/f" share "x/f" but also yield "f"
  // and "x/x/f", so overlaps go through note().
  if (path_a.starts_with(prefix_a_) && path_b.starts_with(prefix_b_) &&
      path_a.substr(prefix_a_.size()) == path_b.substr(prefix_b_.size()) &&
      !path_a.starts_with(prefix_b_) && !path_b.starts_with(prefix_a_)) {
    keep(path_a.substr(prefix_a_.size()));
    return;
  }
  note(path_a);
  note(path_b);
}

void NamedPaths::seal() {
  std::sort(index_.begin(), index_.end(), [this](Span x, Span y) { return text(x) < text(y); });
}

bool NamedPaths::has(std::string_view rel) const {
  const auto it = std::lower_bound(index_.begin(), index_.end(), rel,
                                   [this](Span x, std::string_view r) { return text(x) < r; });
  return it != index_.end() && text(*it) == rel;
}
