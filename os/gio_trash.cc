#include <gio/gio.h>

#include <cerrno>

#include "os/trash.h"

namespace {
// The errno nearest to a GIO error, for the run's reasons.
int errno_of(const GError* error) {
  if (error == nullptr || error->domain != G_IO_ERROR) return EIO;
  switch (error->code) {
    case G_IO_ERROR_NOT_FOUND:
      return ENOENT;
    case G_IO_ERROR_PERMISSION_DENIED:
      return EACCES;
    case G_IO_ERROR_NOT_SUPPORTED:
      return ENOTSUP;
    case G_IO_ERROR_NO_SPACE:
      return ENOSPC;
    case G_IO_ERROR_READ_ONLY:
      return EROFS;
    case G_IO_ERROR_IS_DIRECTORY:
      return EISDIR;
    case G_IO_ERROR_FILENAME_TOO_LONG:
      return ENAMETOOLONG;
    default:
      return EIO;
  }
}
}  // namespace

Status GioTrash::move_to_trash(const char* path) {
  GFile* file = g_file_new_for_path(path);
  GError* error = nullptr;
  const bool moved = g_file_trash(file, nullptr, &error) != FALSE;
  g_object_unref(file);
  if (moved) return status_ok();
  const int err = errno_of(error);
  if (error != nullptr) g_error_free(error);
  return status_failed("trash", err);
}
