// Two directory trees walked side by side, by directory descriptors, every
// relative path once in byte order, with what stands there on each side.
#ifndef TWINFOLD_SYNC_TREE_WALK_H_
#define TWINFOLD_SYNC_TREE_WALK_H_

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "os/fd.h"

enum class EntryKind : uint8_t {
  kAbsent,
  kRegular,
  kDirectory,
  kSymlink,
  kDevice,
  kFifo,
  kSocket,
  kAvoided,  // a regular file the walk was asked to tell apart (the control file)
};

enum class Side : uint8_t { kA, kB };

// A file to be told apart wherever it stands in either tree: its identity,
// and its last name, which is asked of the system even where a file system
// lists another inode number than it gives in a status.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  std::string name;
};

// One name found under one or both trees.
struct WalkEntry {
  std::string_view rel;   // its path below the tops, without a trailing '/'
  std::string_view name;  // its last component
  int depth = 0;          // 0 for a name at the top
  EntryKind a = EntryKind::kAbsent;
  EntryKind b = EntryKind::kAbsent;
};

class WalkVisitor {
 public:
  virtual ~WalkVisitor() = default;
  // Every name, in byte order of rel. For a name that is a directory on a
  // side and absent or a directory on the other: whether to go into it.
  virtual bool visit(const WalkEntry& entry) = 0;
  // A directory under rel on side could not be opened or read; nothing
  // below it, on either side, is visited.
  virtual void unreadable(Side side, std::string_view rel, int error) = 0;
  // Whether the walk is to end here, before the next name.
  virtual bool stopped() { return false; }
};

// Walks the trees whose tops are open at top_a and top_b. Each directory's
// names are sorted with a directory's as if it ended in '/', which gives the
// byte order of the whole relative paths; only the names of the directories
// on the way down are held. Links are never followed.
class TreeWalk {
 public:
  TreeWalk(int top_a, int top_b, std::span<const FileId> avoided)
      : top_a_(top_a), top_b_(top_b), avoided_(avoided) {}
  void run(WalkVisitor& visitor);

 private:
  struct Item {
    std::string key;  // the name, with a '/' after a directory's
    EntryKind a = EntryKind::kAbsent;
    EntryKind b = EntryKind::kAbsent;
  };
  struct Level {
    Fd a, b;  // not open on a side where the directory is absent
    std::vector<Item> items;
    size_t next = 0;
    size_t rel_length = 0;  // of rel_ at this level, its trailing '/' included
  };

  bool read_level(Level& level);
  bool read_side(int fd, Side side, std::vector<Item>& items);
  EntryKind kind_of(int dir_fd, const char* name, unsigned char type, ino_t ino) const;
  bool is_avoided(int dir_fd, const char* name, ino_t ino) const;
  bool enter(const Item& item, Level& parent, Level& child);

  const int top_a_;
  const int top_b_;
  const std::span<const FileId> avoided_;
  std::string rel_;  // the directory being read, below the tops, with a trailing '/'
  WalkVisitor* visitor_ = nullptr;
};

#endif  // TWINFOLD_SYNC_TREE_WALK_H_
