/*
 * Stats each path in order and stops at the first failure, so an empty list passes.
 */
#include "sync/require.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "sync/notice.h"

bool required_paths_present(std::span<const char* const> paths) {
  for (const char* path : paths) {
    struct stat st;
    if (::stat(path, &st) == 0) continue;
    // The reason is taken from errno now, before the notice's own calls can overwrite it.
    const std::string tail = std::string(": ") + std::strerror(errno);
    tell_path_notice("required path ", path, tail, "nothing was changed (is its drive mounted?)",
                     20, 10, 3);
    return false;
  }
  return true;
}
