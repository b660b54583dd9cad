/*
 * Holds the whole tree as one sorted map from absolute path to shared node, so what lies below a
 * directory is the run of keys that start with its path and a slash. A caller's path first goes
 * through find, which resolves it to such a key; the methods that change the tree take keys as
 * given and check neither parents nor types. Replacing, moving and removing all rest on extract,
 * which lifts out a path with everything below it. New nodes are stamped on creation, while other
 * changes leave the stamping to the caller, through tick.
 */
#include "os/fake_tree.h"

#include <sys/stat.h>

#include <cerrno>
#include <deque>

namespace {

// Linux's limit on the links one walk follows.
constexpr int kMaxLinks = 40;

// The names in path, without the empty ones and ".".
std::deque<std::string> components(std::string_view path) {
  // "//d/./a/" gives d and a. ".." is kept, because what it means depends on links that only the
  // walk resolves.
  std::deque<std::string> names;
  while (!path.empty()) {
    const size_t slash = path.find('/');
    const std::string_view name = path.substr(0, slash);
    if (!name.empty() && name != ".") names.emplace_back(name);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return names;
}

std::string parent_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

}  // namespace

FakeTree::FakeTree() {
  // find and has_entries count on this entry being there.
  create("/", S_IFDIR | 0755, 0, 0);
}

FakeLookup FakeTree::find(std::string_view path, bool follow) const {
  FakeLookup found;
  if (path.empty()) {
    found.error = ENOENT;
    return found;
  }
  std::deque<std::string> pending = components(path);
  std::string dir;  // the directory reached so far; empty for the root
  int links = 0;
  while (!pending.empty()) {
    const std::string name = std::move(pending.front());
    pending.pop_front();
    if (name == "..") {
      // Cuts the last name: "/d/sub" becomes "/d", and "/d" becomes empty, the root. At the root
      // ".." stays put.
      dir.resize(dir.empty() ? 0 : dir.rfind('/'));
      continue;
    }
    std::string next = dir + "/" + name;
    const std::shared_ptr<FakeNode> node = at(next);
    const bool last = pending.empty();
    if (node != nullptr && S_ISLNK(node->mode) && (follow || !last)) {
      if (node->data.empty() || ++links > kMaxLinks) {
        found.error = node->data.empty() ? ENOENT : ELOOP;
        return found;
      }
      const std::deque<std::string> target = components(node->data);
      // The target goes ahead of the names still to walk. dir stays at the link's directory for a
      // relative target and is cleared for an absolute one.
      pending.insert(pending.begin(), target.begin(), target.end());
      if (node->data.front() == '/') dir.clear();
      continue;
    }
    // A missing last name is no error: path and parent are filled in with node null, which is what
    // callers need to create it.
    if (last) {
      found.path = std::move(next);
      found.node = node;
      found.parent = at(dir.empty() ? "/" : dir);
      return found;
    }
    if (node == nullptr || !S_ISDIR(node->mode)) {
      found.error = node == nullptr ? ENOENT : ENOTDIR;
      return found;
    }
    dir = std::move(next);
  }
  // The walk ended on a directory: the root, a "..", or a link to one.
  found.path = dir.empty() ? "/" : dir;
  found.node = at(found.path);
  if (!dir.empty()) found.parent = at(parent_of(dir));
  return found;
}

std::shared_ptr<FakeNode> FakeTree::create(const std::string& path, mode_t mode, uid_t uid,
                                           gid_t gid) {
  auto node = std::make_shared<FakeNode>();
  node->mode = mode;
  node->ino = next_ino_++;
  node->uid = uid;
  node->gid = gid;
  node->mtime = node->ctime = tick();
  put(path, node);
  return node;
}

void FakeTree::put(const std::string& path, std::shared_ptr<FakeNode> node) {
  // Without this, replacing a directory would leave its old entries below the new node.
  erase(path);
  nodes_[path] = std::move(node);
}

void FakeTree::erase(const std::string& path) {
  extract(path);
}

void FakeTree::move(const std::string& from, const std::string& to) {
  Subtree moved = extract(from);
  erase(to);
  for (auto& [below, node] : moved) nodes_[to + below] = std::move(node);
}

void FakeTree::exchange(const std::string& a, const std::string& b) {
  Subtree of_a = extract(a);
  // Both are out before either goes back; otherwise this would pick up what had just been put at
  // b.
  Subtree of_b = extract(b);
  for (auto& [below, node] : of_a) nodes_[b + below] = std::move(node);
  for (auto& [below, node] : of_b) nodes_[a + below] = std::move(node);
}

bool FakeTree::has_entries(const std::string& dir) const {
  if (dir == "/") return nodes_.size() > 1;
  const std::string prefix = dir + "/";
  const auto it = nodes_.lower_bound(prefix);
  return it != nodes_.end() && it->first.starts_with(prefix);
}

std::vector<std::string> FakeTree::names() const {
  std::vector<std::string> names;
  for (const auto& entry : nodes_) {
    if (entry.first != "/") names.push_back(entry.first);
  }
  return names;
}

timespec FakeTree::tick() {
  const timespec now = clock_;
  ++clock_.tv_sec;
  return now;
}

FileInfo FakeTree::info_of(const FakeNode& node) const {
  FileInfo info;
  info.present = S_ISREG(node.mode);
  info.dev = kDevice;
  info.ino = node.ino;
  // Counts by identity of the node, so an open file whose last name is gone has 0 links.
  for (const auto& [name, named] : nodes_) info.nlink += named.get() == &node ? 1 : 0;
  info.size = static_cast<int64_t>(node.data.size());
  info.mode = node.mode;
  info.uid = node.uid;
  info.gid = node.gid;
  info.mtime = node.mtime;
  info.ctime = node.ctime;
  return info;
}

FakeTree::Subtree FakeTree::extract(const std::string& path) {
  Subtree taken;
  // The root stays: a tree always has one.
  if (path == "/") return taken;
  if (const auto it = nodes_.find(path); it != nodes_.end()) {
    taken.emplace_back("", std::move(it->second));
    nodes_.erase(it);
  }
  // The path and its entries are taken separately because other keys can sort between them: "/d-x"
  // comes after "/d" but before "/d/a".
  const std::string prefix = path + "/";
  for (auto it = nodes_.lower_bound(prefix); it != nodes_.end() && it->first.starts_with(prefix);) {
    taken.emplace_back(it->first.substr(path.size()), std::move(it->second));
    it = nodes_.erase(it);
  }
  return taken;
}

std::shared_ptr<FakeNode> FakeTree::at(const std::string& path) const {
  const auto it = nodes_.find(path);
  return it == nodes_.end() ? nullptr : it->second;
}
