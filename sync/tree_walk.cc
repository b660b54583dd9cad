#include "sync/tree_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

EntryKind kind_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::kRegular;
  if (S_ISDIR(mode)) return EntryKind::kDirectory;
  if (S_ISLNK(mode)) return EntryKind::kSymlink;
  if (S_ISFIFO(mode)) return EntryKind::kFifo;
  if (S_ISSOCK(mode)) return EntryKind::kSocket;
  return EntryKind::kDevice;
}

EntryKind kind_of_type(unsigned char type) {
  switch (type) {
    case DT_REG:
      return EntryKind::kRegular;
    case DT_DIR:
      return EntryKind::kDirectory;
    case DT_LNK:
      return EntryKind::kSymlink;
    case DT_FIFO:
      return EntryKind::kFifo;
    case DT_SOCK:
      return EntryKind::kSocket;
    default:
      return EntryKind::kDevice;
  }
}

bool is_directory(EntryKind kind) {
  return kind == EntryKind::kDirectory;
}
bool directory_or_absent(EntryKind kind) {
  return kind == EntryKind::kDirectory || kind == EntryKind::kAbsent;
}

}  // namespace

// Whether the regular file name in dir_fd is one of the avoided files. Only
// a name or an inode number that matches costs a status query.
bool TreeWalk::is_avoided(int dir_fd, const char* name, ino_t ino) const {
  for (const FileId& id : avoided_) {
    if (id.ino != ino && id.name != name) continue;
    struct stat st;
    if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == id.dev &&
        st.st_ino == id.ino) {
      return true;
    }
  }
  return false;
}

// What name in dir_fd is: from the directory's type where it gives one, else
// from a status that follows no link. A name gone meanwhile is absent.
EntryKind TreeWalk::kind_of(int dir_fd, const char* name, unsigned char type, ino_t ino) const {
  EntryKind kind = kind_of_type(type);
  if (type == DT_UNKNOWN) {
    struct stat st;
    if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::kAbsent;
    kind = kind_of_mode(st.st_mode);
    ino = st.st_ino;
  }
  if (kind == EntryKind::kRegular && is_avoided(dir_fd, name, ino)) return EntryKind::kAvoided;
  return kind;
}

// The names of the directory open at fd, each with its kind on side. False,
// errno set, when the directory could not be read to its end.
bool TreeWalk::read_side(int fd, Side side, std::vector<Item>& items) {
  if (fd < 0) return true;
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return false;
  const std::unique_ptr<DIR, DirCloser> dir(::fdopendir(copy));
  if (!dir) {
    const int error = errno;
    ::close(copy);
    errno = error;
    return false;
  }
  for (;;) {
    errno = 0;
    const dirent* d = ::readdir(dir.get());
    if (d == nullptr) return errno == 0;
    const std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    Item item{std::string(name)};
    (side == Side::kA ? item.a : item.b) = kind_of(fd, d->d_name, d->d_type, d->d_ino);
    if (item.a != EntryKind::kAbsent || item.b != EntryKind::kAbsent) items.push_back(item);
  }
}

// Reads both sides of level into one list in walk order: a name on both
// sides is one item; a directory's key ends in '/'. False, said to the
// visitor, when a side could not be read.
bool TreeWalk::read_level(Level& level) {
  std::vector<Item>& items = level.items;
  for (const Side side : {Side::kA, Side::kB}) {
    const int fd = (side == Side::kA ? level.a : level.b).get();
    if (read_side(fd, side, items)) continue;
    const int error = errno;
    // The directory's own path: rel_ up to this level, without its '/'.
    const size_t length = level.rel_length == 0 ? 0 : level.rel_length - 1;
    visitor_->unreadable(side, std::string_view(rel_).substr(0, length), error);
    return false;
  }
  const auto by_key = [](const Item& x, const Item& y) { return x.key < y.key; };
  std::sort(items.begin(), items.end(), by_key);
  size_t kept = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    if (kept > 0 && items[kept - 1].key == items[i].key) {
      if (items[i].b != EntryKind::kAbsent) items[kept - 1].b = items[i].b;
      if (items[i].a != EntryKind::kAbsent) items[kept - 1].a = items[i].a;
      continue;
    }
    if (kept != i) items[kept] = std::move(items[i]);
    ++kept;
  }
  items.resize(kept);
  for (Item& item : items) {
    if (is_directory(item.a) || is_directory(item.b)) item.key += '/';
  }
  std::sort(items.begin(), items.end(), by_key);
  return true;
}

// Opens the directory item names below parent on each side it is one on,
// and reads it into child. False when it could not be entered (said).
bool TreeWalk::enter(const Item& item, Level& parent, Level& child) {
  const std::string name = item.key.substr(0, item.key.size() - 1);
  const std::string_view rel = std::string_view(rel_).substr(0, rel_.size() - 1);
  for (const Side side : {Side::kA, Side::kB}) {
    if (!is_directory(side == Side::kA ? item.a : item.b)) continue;
    const int parent_fd = (side == Side::kA ? parent.a : parent.b).get();
    Fd fd(::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.is_open()) {
      visitor_->unreadable(side, rel, errno);
      return false;
    }
    (side == Side::kA ? child.a : child.b) = std::move(fd);
  }
  child.rel_length = rel_.size();
  return read_level(child);
}

void TreeWalk::run(WalkVisitor& visitor) {
  visitor_ = &visitor;
  rel_.clear();
  std::vector<Level> stack(1);
  if (top_a_ >= 0) stack[0].a = Fd(::fcntl(top_a_, F_DUPFD_CLOEXEC, 0));
  if (top_b_ >= 0) stack[0].b = Fd(::fcntl(top_b_, F_DUPFD_CLOEXEC, 0));
  if (!read_level(stack[0])) return;
  while (!stack.empty() && !visitor.stopped()) {
    Level& level = stack.back();
    if (level.next == level.items.size()) {
      stack.pop_back();
      continue;
    }
    const Item& item = level.items[level.next++];
    rel_.resize(level.rel_length);
    rel_ += item.key;
    const bool directory = is_directory(item.a) || is_directory(item.b);
    const std::string_view rel = std::string_view(rel_).substr(0, rel_.size() - directory);
    const WalkEntry entry{rel, rel.substr(level.rel_length), static_cast<int>(stack.size() - 1),
                          item.a, item.b};
    if (!visitor.visit(entry) || !directory) continue;
    if (!directory_or_absent(item.a) || !directory_or_absent(item.b)) continue;
    Level child;
    if (enter(item, level, child)) stack.push_back(std::move(child));
  }
}
