// The user's trash, the one desktop file managers share: a
// file moved there keeps its content and a .trashinfo of where it was, so a
// file manager, `gio trash --list` or `trash-list` show and restore it.
#ifndef TWINFOLD_OS_TRASH_H_
#define TWINFOLD_OS_TRASH_H_

#include <memory>

#include "os/status.h"

class Trash {
 public:
  virtual ~Trash() = default;
  // Moves the file at path to the trash of its file system: the home trash
  // on the home's, $topdir/.Trash-$uid on another. The failure, if any
  // (ENOTSUP where the file system has no trash that may be used).
  virtual Status move_to_trash(const char* path) = 0;
};

// The trash through GLib's g_file_trash, loaded at the first move.
class GioTrash final : public Trash {
 public:
  GioTrash();
  ~GioTrash() override;
  Status move_to_trash(const char* path) override;

 private:
  struct Gio;
  bool load();
  std::unique_ptr<Gio> gio_;
};

#endif  // TWINFOLD_OS_TRASH_H_
