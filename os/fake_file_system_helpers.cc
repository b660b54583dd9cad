// FakeFileSystem's faults, and the helpers tests set it up and look at it with.
#include <sys/stat.h>

#include <cerrno>

#include "os/fake_file_system.h"

namespace {

// The directory path's last name is in, as written: the root for a bare name.
std::string parent_dir(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // Trailing slashes are gone by now, so "/d/a//" is cut at the slash before "a" and gives "/d".
  // Dots and links are left for the tree's lookup to resolve.
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

}  // namespace

void FakeFileSystem::fail(FsCall call, int nth, int error) {
  std::lock_guard lock(mu_);
  // The entry is shared with before(), so one call can have both a change and a failure, set in
  // either order. An error of 0 stands for no failure, as in an entry that holds only a change.
  injected_[{call, nth}].error = error;
}

void FakeFileSystem::before(FsCall call, int nth, Change change) {
  std::lock_guard lock(mu_);
  injected_[{call, nth}].change = std::move(change);
}

int FakeFileSystem::calls(FsCall call) const {
  std::lock_guard lock(mu_);
  // The kind's value is the index, and the array's size is taken from kListDirectory, so that must
  // stay the last enumerator.
  return counts_[static_cast<size_t>(call)];
}

// Works upwards until a directory is found, then creates downwards as the recursion returns. For
// "/x/y/f" in an empty tree, looking up "/x/y" gives ENOENT as "/x" is missing; the inner call
// makes "/x", and the repeated lookup then has a place for "/x/y". Expects the lock held.
bool FakeFileSystem::make_parents(const std::string& path) {
  const std::string dir = parent_dir(path);
  FakeLookup at = tree_.find(dir, true);
  // ENOENT means that something above dir is missing. When only dir itself is missing, the lookup
  // gives no error and a null node. Stopping at the root ends the recursion.
  if (at.error == ENOENT && dir != "/") {
    if (!make_parents(dir)) return false;
    at = tree_.find(dir, true);
  }
  // Other errors, and an ENOENT that remains, end here, so nothing is created through a path that
  // cannot be resolved.
  if (at.error != 0) return false;
  if (at.node == nullptr) tree_.create(at.path, S_IFDIR | 0755, identity_.uid, identity_.gid);
  // The lookup is from before the creation, so a null node means that the directory was just made.
  // Links were followed, so a link to a directory will do as a parent.
  return at.node == nullptr || S_ISDIR(at.node->mode);
}

std::shared_ptr<FakeNode> FakeFileSystem::add_node(const std::string& path, mode_t mode) {
  if (!make_parents(path)) return nullptr;
  // A link at path is not followed: the new file takes the link's own place and its target stays
  // as it was.
  const FakeLookup at = tree_.find(path, false);
  if (at.error != 0 || at.parent == nullptr) return nullptr;
  return tree_.create(at.path, mode, identity_.uid, identity_.gid);
}

// Drops the lookup's error, so callers cannot tell a missing name from a path that failed to
// resolve. Expects the lock held.
std::shared_ptr<FakeNode> FakeFileSystem::node_at(const std::string& path, bool follow) const {
  return tree_.find(path, follow).node;
}

bool FakeFileSystem::add_file(const std::string& path, std::string_view content, int64_t mtime_sec,
                              mode_t mode) {
  std::lock_guard lock(mu_);
  // The mask keeps a caller's mode from changing the file type. The umask is not applied: the mode
  // is taken as given.
  const auto node = add_node(path, S_IFREG | (mode & 07777));
  if (node == nullptr) return false;
  node->data = content;
  // Only the modification time is set by hand; the status-change time stays as the creation left
  // it.
  node->mtime = {mtime_sec, 0};
  return true;
}

bool FakeFileSystem::add_directory(const std::string& path, mode_t mode) {
  std::lock_guard lock(mu_);
  return add_node(path, S_IFDIR | (mode & 07777)) != nullptr;
}

bool FakeFileSystem::add_fifo(const std::string& path) {
  std::lock_guard lock(mu_);
  return add_node(path, S_IFIFO | 0644) != nullptr;
}

bool FakeFileSystem::add_symlink(const std::string& path, const std::string& target) {
  std::lock_guard lock(mu_);
  const auto node = add_node(path, S_IFLNK | 0777);
  // A link keeps its target in data, unchecked, so it may dangle or be relative.
  if (node != nullptr) node->data = target;
  return node != nullptr;
}

bool FakeFileSystem::write_file(const std::string& path, std::string_view content) {
  std::lock_guard lock(mu_);
  const auto node = node_at(path, true);
  if (node == nullptr || !S_ISREG(node->mode)) return false;
  // The node stays the same, so open descriptors see the new content while their offsets stay put,
  // even past the new end. The read-only mark is not consulted.
  node->data = content;
  // One tick serves both stamps, so they are equal and the clock moves on only once.
  node->mtime = node->ctime = tree_.tick();
  return true;
}

bool FakeFileSystem::append(const std::string& path, std::string_view data) {
  std::lock_guard lock(mu_);
  const auto node = node_at(path, true);
  if (node == nullptr || !S_ISREG(node->mode)) return false;
  node->data.append(data);
  node->mtime = node->ctime = tree_.tick();
  return true;
}

bool FakeFileSystem::set_mtime(const std::string& path, timespec mtime) {
  std::lock_guard lock(mu_);
  const auto node = node_at(path, true);
  if (node == nullptr) return false;
  node->mtime = mtime;
  // The status-change time moves on even if the modification time is set back to an old value, so
  // the change can still be noticed.
  node->ctime = tree_.tick();
  return true;
}

bool FakeFileSystem::set_owner(const std::string& path, uid_t uid, gid_t gid, bool follow) {
  std::lock_guard lock(mu_);
  const auto node = node_at(path, follow);
  if (node == nullptr) return false;
  // Unlike the set_owner that takes a descriptor, this asks no identity for permission and leaves
  // the mode bits alone.
  node->uid = uid;
  node->gid = gid;
  node->ctime = tree_.tick();
  return true;
}

bool FakeFileSystem::set_read_only(const std::string& path, bool read_only) {
  std::lock_guard lock(mu_);
  const auto node = node_at(path, true);
  if (node == nullptr) return false;
  node->read_only = read_only;
  node->ctime = tree_.tick();
  return true;
}

bool FakeFileSystem::add_xattr(const std::string& path, const std::string& name,
                               std::string_view value) {
  std::lock_guard lock(mu_);
  // Links are not followed, here or in xattrs(), so a link has attributes of its own and both
  // helpers mean the same file.
  const auto node = node_at(path, false);
  if (node == nullptr) return false;
  node->xattrs[name] = std::string(value);
  node->ctime = tree_.tick();
  return true;
}

bool FakeFileSystem::remove_tree(const std::string& path) {
  std::lock_guard lock(mu_);
  const FakeLookup at = tree_.find(path, false);
  // Nothing is erased without a parent directory to take the name out of. Descriptors still open
  // on erased files share ownership of their nodes, so those outlive their names.
  if (at.node == nullptr || at.parent == nullptr) return false;
  tree_.erase(at.path);
  return true;
}

bool FakeFileSystem::exists(const std::string& path) const {
  std::lock_guard lock(mu_);
  return node_at(path, false) != nullptr;
}

std::optional<std::string> FakeFileSystem::content(const std::string& path) const {
  std::lock_guard lock(mu_);
  const auto node = node_at(path, true);
  if (node == nullptr || !S_ISREG(node->mode)) return std::nullopt;
  return node->data;
}

FileInfo FakeFileSystem::info(const std::string& path, bool follow) const {
  std::lock_guard lock(mu_);
  const auto node = node_at(path, follow);
  return node == nullptr ? FileInfo() : tree_.info_of(*node);
}

std::map<std::string, std::string> FakeFileSystem::xattrs(const std::string& path) const {
  std::lock_guard lock(mu_);
  const auto node = node_at(path, false);
  return node == nullptr ? std::map<std::string, std::string>() : node->xattrs;
}

std::vector<std::string> FakeFileSystem::names() const {
  std::lock_guard lock(mu_);
  return tree_.names();
}

std::map<int, std::string> FakeFileSystem::open_descriptors() const {
  std::lock_guard lock(mu_);
  std::map<int, std::string> open;
  for (const auto& [fd, file] : open_) open[fd] = file.path;
  return open;
}

void FakeFileSystem::set_identity(const Identity& id) {
  std::lock_guard lock(mu_);
  identity_ = id;
}

void FakeFileSystem::set_umask(mode_t mask) {
  std::lock_guard lock(mu_);
  // Only the permission bits count, as with Linux's umask.
  umask_ = mask & 0777;
}

void FakeFileSystem::set_clock(timespec now) {
  std::lock_guard lock(mu_);
  tree_.set_clock(now);
}

void FakeFileSystem::set_keeps_owners(bool keeps) {
  std::lock_guard lock(mu_);
  keeps_owners_ = keeps;
}
