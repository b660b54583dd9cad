#include "screen/terminfo.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "os/fd.h"

namespace {

constexpr int kLegacyMagic = 0432;     // numbers of two bytes
constexpr int kExtendedMagic = 01036;  // numbers of four bytes
constexpr int kCursorAddress = 10;     // cup's place among the string capabilities
constexpr size_t kEntryMax = 32768;    // the largest entry the format allows

int le16(std::span<const unsigned char> b, size_t at) {
  const int v = b[at] | (b[at + 1] << 8);
  return v >= 0x8000 ? v - 0x10000 : v;
}

// The entry for term under dir, read into buf; its length, or 0 when there is none.
size_t read_entry(std::string_view dir, const char* term, std::span<unsigned char> buf) {
  if (dir.empty()) return 0;
  // Both layouts in use: dir/x/xterm and, where names fold case, dir/78/xterm.
  const int d = static_cast<int>(dir.size());
  char paths[2][4096];
  const int lens[2] = {
      std::snprintf(paths[0], sizeof paths[0], "%.*s/%c/%s", d, dir.data(), term[0], term),
      std::snprintf(paths[1], sizeof paths[1], "%.*s/%02x/%s", d, dir.data(),
                    static_cast<unsigned char>(term[0]), term)};
  for (int i = 0; i < 2; ++i) {
    if (lens[i] <= 0 || static_cast<size_t>(lens[i]) >= sizeof paths[i]) continue;
    const char* path = paths[i];
    Fd fd(::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.is_open()) continue;
    size_t len = 0;
    for (;;) {
      const std::span<unsigned char> rest = buf.subspan(len);
      const ssize_t got = ::read(fd.get(), rest.data(), rest.size());
      if (got <= 0) break;
      len += static_cast<size_t>(got);
      if (len == buf.size()) break;
    }
    if (len > 0) return len;
  }
  return 0;
}

// -1 when no entry is found; else whether it has cursor_address.
int lookup(const char* term) {
  static unsigned char buf[kEntryMax];
  char home_dir[4096] = "";
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    std::snprintf(home_dir, sizeof home_dir, "%s/.terminfo", home);
  }
  const char* env_dir = std::getenv("TERMINFO");
  const char* env_dirs = std::getenv("TERMINFO_DIRS");
  const std::string_view fixed[] = {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"};
  const auto try_dir = [&](std::string_view dir) {
    const size_t len = read_entry(dir, term, buf);
    return len == 0 ? -1 : terminfo_entry_addresses_cursor(std::span(buf).first(len));
  };
  int found = env_dir != nullptr ? try_dir(env_dir) : -1;
  if (found < 0) found = try_dir(home_dir);
  for (std::string_view dirs = env_dirs != nullptr ? env_dirs : ""; found < 0 && !dirs.empty();) {
    const size_t colon = dirs.find(':');
    found = try_dir(dirs.substr(0, colon));
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
  }
  for (const std::string_view dir : fixed) {
    if (found < 0) found = try_dir(dir);
  }
  return found;
}

}  // namespace

int terminfo_entry_addresses_cursor(std::span<const unsigned char> entry) {
  if (entry.size() < 12) return -1;
  const int magic = le16(entry, 0);
  if (magic != kLegacyMagic && magic != kExtendedMagic) return -1;
  const int names = le16(entry, 2);
  const int bools = le16(entry, 4);
  const int nums = le16(entry, 6);
  const int strings = le16(entry, 8);
  if (names < 0 || bools < 0 || nums < 0 || strings < 0) return -1;
  size_t at = 12 + static_cast<size_t>(names) + static_cast<size_t>(bools);
  at += at % 2;  // the numbers start on an even byte
  at += static_cast<size_t>(nums) * (magic == kExtendedMagic ? 4 : 2);
  if (strings <= kCursorAddress) return 0;
  const size_t cup = at + 2 * kCursorAddress;
  if (cup + 2 > entry.size()) return -1;
  return le16(entry, cup) >= 0 ? 1 : 0;  // -1 absent, -2 cancelled
}

bool terminal_type_addresses_cursor(const char* term) {
  if (term == nullptr || *term == '\0') return true;
  if (std::strcmp(term, "dumb") == 0) return false;
  // A name that could leave the terminfo directories is no terminal type.
  if (term[0] == '.' || std::strchr(term, '/') != nullptr) return true;
  return lookup(term) != 0;
}
