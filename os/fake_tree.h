// The in-memory tree behind FakeFileSystem: nodes by their normalised
// absolute path, walked as Linux walks a path, and a clock that stamps each
// change.
#ifndef TWINFOLD_OS_FAKE_TREE_H_
#define TWINFOLD_OS_FAKE_TREE_H_

#include <sys/types.h>

#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "os/file_info.h"

// A regular file, directory, FIFO or link. Its names and open descriptors
// share it, so an open file outlives the removal of its last name.
struct FakeNode {
  mode_t mode = 0;  // file type and permission bits
  ino_t ino = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  timespec mtime = {};
  timespec ctime = {};
  std::string data;  // a regular file's content, a link's target
  std::map<std::string, std::string> xattrs;
  // Opens for writing fail EACCES; on a directory, so does any change to its entries.
  bool read_only = false;
};

// Where a path leads.
struct FakeLookup {
  int error = 0;     // ENOENT, ENOTDIR or ELOOP on the way; 0 once the parent was reached
  std::string path;  // absolute, normalised, with the links on the way resolved
  std::shared_ptr<FakeNode> node;    // what is at path; nullptr for nothing
  std::shared_ptr<FakeNode> parent;  // the directory holding path; nullptr for the root
};

// Not thread-safe: FakeFileSystem holds its lock around every use.
class FakeTree {
 public:
  static constexpr dev_t kDevice = 1;

  FakeTree();  // the root directory alone

  // Walks path, a relative one from the root, following the links on the
  // way and, when follow, the last one. "." and ".." are taken as Linux
  // takes them, ".." after the links before it are resolved.
  FakeLookup find(std::string_view path, bool follow) const;
  // A new node (a new inode) of mode at path, in place of whatever was there.
  std::shared_ptr<FakeNode> create(const std::string& path, mode_t mode, uid_t uid, gid_t gid);
  // One more name for node.
  void put(const std::string& path, std::shared_ptr<FakeNode> node);
  // Removes path and everything below it.
  void erase(const std::string& path);
  // Moves path and everything below it to to, in place of whatever was there.
  void move(const std::string& from, const std::string& to);
  // Swaps two paths and everything below them.
  void exchange(const std::string& a, const std::string& b);
  bool has_entries(const std::string& dir) const;
  // Every path but the root's, sorted.
  std::vector<std::string> names() const;

  // The time of a change: the clock's, which then moves on a second.
  timespec tick();
  void set_clock(timespec next) { clock_ = next; }
  timespec clock() const { return clock_; }  // the next change's time, the clock left as it is

  // Status of node, its links counted among the tree's names.
  FileInfo info_of(const FakeNode& node) const;

 private:
  using Subtree = std::vector<std::pair<std::string, std::shared_ptr<FakeNode>>>;
  // Takes path and everything below it out, each under its path less path.
  Subtree extract(const std::string& path);
  std::shared_ptr<FakeNode> at(const std::string& path) const;

  std::map<std::string, std::shared_ptr<FakeNode>> nodes_;
  ino_t next_ino_ = 1;
  timespec clock_ = {1'700'000'000, 0};
};

#endif  // TWINFOLD_OS_FAKE_TREE_H_
