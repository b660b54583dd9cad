#include <dlfcn.h>
#include <gio/gio.h>

#include <cerrno>

#include "os/trash.h"

namespace {
// The errno nearest to a GIO error, for the run's reasons.
int errno_of(const GError* error, GQuark io_error) {
  if (error == nullptr || error->domain != io_error) return EIO;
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

template <typename F>
bool find(void* library, const char* name, F& out) {
  out = reinterpret_cast<F>(::dlsym(library, name));
  return out != nullptr;
}
}  // namespace

// What the trash uses of GLib, loaded when the first file goes there: a run
// that deletes nothing, nearly every run, does not pay for loading it. It
// stays loaded, as GLib is not made to be unloaded.
struct GioTrash::Gio {
  decltype(&g_file_new_for_path) new_for_path = nullptr;
  decltype(&g_file_trash) trash = nullptr;
  decltype(&g_object_unref) unref = nullptr;
  decltype(&g_error_free) error_free = nullptr;
  decltype(&g_io_error_quark) io_error_quark = nullptr;
};

GioTrash::GioTrash() = default;
GioTrash::~GioTrash() = default;

bool GioTrash::load() {
  if (gio_ != nullptr) return true;
  void* library = ::dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return false;
  auto gio = std::make_unique<Gio>();
  if (!find(library, "g_file_new_for_path", gio->new_for_path) ||
      !find(library, "g_file_trash", gio->trash) || !find(library, "g_object_unref", gio->unref) ||
      !find(library, "g_error_free", gio->error_free) ||
      !find(library, "g_io_error_quark", gio->io_error_quark)) {
    return false;
  }
  gio_ = std::move(gio);
  return true;
}

Status GioTrash::move_to_trash(const char* path) {
  if (!load()) return status_failed("trash", ELIBACC);
  GFile* file = gio_->new_for_path(path);
  GError* error = nullptr;
  const bool moved = gio_->trash(file, nullptr, &error) != FALSE;
  gio_->unref(file);
  if (moved) return status_ok();
  const int err = errno_of(error, gio_->io_error_quark());
  if (error != nullptr) gio_->error_free(error);
  return status_failed("trash", err);
}
