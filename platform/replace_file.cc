/*
 * Replaces a file by way of a temporary one: begin names and opens it, the caller fills it through
 * r.fd and may set its owner and mode, and commit syncs, closes and renames it. Abandon is the
 * shared cleanup for a failed commit, a reused object and the destructor. r.temp ties the steps
 * together: while it is non-empty, abandon has a path to unlink.
 */
#include "platform/replace_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/files.h"

namespace {
constexpr std::string_view kTempTag = ".twinfold-XXXXXX";

// ".<basename>.twinfold-XXXXXX" in target's directory, into temp (PATH_MAX bytes).
bool make_temp_name(std::string_view path, char* temp) {
  const size_t slash = path.rfind('/');
  const std::string_view dir = slash == std::string_view::npos ? "" : path.substr(0, slash + 1);
  std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t fixed = 1 + kTempTag.size();
  // The base is empty when target is empty or ends in a slash. The length test also keeps the
  // unsigned subtraction for room from wrapping below zero.
  if (base.empty() || dir.size() + fixed + 1 > PATH_MAX) return false;
  // The tag is 16 bytes and the leading dot one, so with a NAME_MAX of 255 at most 238 bytes of
  // the base are kept.
  const size_t room = std::min<size_t>(NAME_MAX - fixed, PATH_MAX - 1 - fixed - dir.size());
  base = base.substr(0, std::min(base.size(), room));
  char* out = temp;
  out = std::copy(dir.begin(), dir.end(), out);
  *out++ = '.';
  out = std::copy(base.begin(), base.end(), out);
  out = std::copy(kTempTag.begin(), kTempTag.end(), out);
  *out = '\0';
  return true;
}
}  // namespace

Replacement::~Replacement() {
  replacement_abandon(*this);
}

Status replacement_begin(Replacement& r, const char* target) {
  // A reused object gives up its earlier temporary file first, since its path is about to be
  // overwritten.
  replacement_abandon(r);
  const size_t len = strnlen(target, PATH_MAX);
  if (len == PATH_MAX) return status_failed("temporary file", ENAMETOOLONG);
  std::memcpy(r.target, target, len + 1);
  if (!make_temp_name({target, len}, r.temp)) {
    r.temp[0] = '\0';
    return status_failed("temporary file", ENAMETOOLONG);
  }
  r.fd = Fd(::mkostemp(r.temp, O_CLOEXEC));
  if (!r.fd.is_open()) {
    const int err = errno;
    // No file was made, so the name is emptied lest a later abandon unlink that path.
    r.temp[0] = '\0';
    return status_failed("temporary file", err);
  }
  return status_ok();
}

Status replacement_set_owner_mode(Replacement& r, const struct stat* like, mode_t mode) {
  // Before fchmod, whose set-id bits a change of owner would clear.
  if (like != nullptr) ::fchown(r.fd.get(), like->st_uid, like->st_gid);
  if (::fchmod(r.fd.get(), mode) != 0) return status_failed("mode", errno);
  return status_ok();
}

Status replacement_commit(Replacement& r, Durability durability) {
  Status status;
  const int synced =
      durability == Durability::kFull ? ::fsync(r.fd.get()) : ::fdatasync(r.fd.get());
  if (synced != 0) status = status_failed("sync", errno);
  // Closes even after a failed sync, but the first error is the one reported.
  if (!r.fd.close() && status.ok()) status = status_failed("close", errno);
  if (status.ok() && ::rename(r.temp, r.target) != 0) status = status_failed("rename", errno);
  if (!status.ok()) {
    replacement_abandon(r);
    return status;
  }
  // The temporary name is gone after the rename; emptying it keeps the destructor from unlinking
  // it.
  r.temp[0] = '\0';
  if (durability == Durability::kFull) sync_directory_of(r.target);
  return status;
}

void replacement_abandon(Replacement& r) {
  r.fd.close();
  if (r.temp[0] != '\0') ::unlink(r.temp);
  r.temp[0] = '\0';
}
