#include "sync/named_paths.h"

#include <algorithm>

std::string path_prefix(std::string_view dir) {
  std::string prefix(dir);
  if (!prefix.ends_with('/')) prefix += '/';
  return prefix;
}

void NamedPaths::keep(std::string_view rel) {
  if (rel.empty()) return;
  index_.push_back({bytes_.size(), static_cast<uint32_t>(rel.size())});
  bytes_.append(rel);
}

void NamedPaths::note(std::string_view path) {
  // Both, where one top's prefix is the start of the other's.
  if (path.starts_with(prefix_a_)) keep(path.substr(prefix_a_.size()));
  if (path.starts_with(prefix_b_)) keep(path.substr(prefix_b_.size()));
}

void NamedPaths::seal() {
  std::sort(index_.begin(), index_.end(),
            [this](const Span& x, const Span& y) { return text(x) < text(y); });
}

bool NamedPaths::has(std::string_view rel) const {
  const auto it =
      std::lower_bound(index_.begin(), index_.end(), rel,
                       [this](const Span& x, std::string_view r) { return text(x) < r; });
  return it != index_.end() && text(*it) == rel;
}
