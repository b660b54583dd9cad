// makedata: the benchmark's files, made in the current directory.
//   makedata pairs N CONTROL [BYTES]   a/NNNNNNN and b/NNNNNNN, equal bytes and
//                              stamp; CONTROL lists them as new pairs ("a/... b/...")
//   makedata change N EVERY [BYTES]    every EVERY-th b/ file gets new bytes and a later stamp
//   makedata reset N EVERY [BYTES]     those pairs made again as just after "pairs" and "change"
//   makedata differ N          prints how many pairs differ in bytes, size or stamp
//   makedata fingerprint N     prints a checksum of every pair file's inode, size, and
//                              change and modification times: equal before and after a
//                              run that wrote, renamed and stamped nothing
//   makedata big PATH MIB      PATH filled with MIB MiB of pseudo-random bytes
// Without BYTES a file holds 64 to 127 bytes (17 more once changed); with it, exactly BYTES.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "os/fd.h"

namespace {

constexpr time_t kStamp = 1709287200;  // 2024-03-01 10:00:00 UTC: even in every zone
constexpr time_t kLaterStamp = kStamp + 3600;
constexpr size_t kMaxContent = 65536;
constexpr size_t kMinContent = 64;  // room for the text that names the pair

char content[kMaxContent];
size_t fixed_size = 0;  // BYTES when given: every file that size

// The bytes of pair i: its number, then letters up to a size that varies with i.
size_t make_content(long i, bool changed) {
  int n =
      std::snprintf(content, sizeof content, "%s pair %07ld ", changed ? "changed" : "initial", i);
  size_t size =
      fixed_size != 0 ? fixed_size : 64 + static_cast<size_t>(i % 64) + (changed ? 17 : 0);
  for (size_t k = static_cast<size_t>(n); k + 1 < size; ++k)
    content[k] = static_cast<char>('a' + (k + static_cast<size_t>(i)) % 26);
  content[size - 1] = '\n';
  return size;
}

void name_of(char side, long i, char* out) {
  std::snprintf(out, 32, "%c/%07ld", side, i);
}

bool write_file(const char* path, std::string_view bytes, time_t stamp) {
  Fd fd(::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd.is_open() || !write_all(fd.get(), bytes).ok()) return false;
  struct timespec times[2] = {};
  times[0].tv_sec = times[1].tv_sec = stamp;
  return ::futimens(fd.get(), times) == 0 && fd.close();
}

int make_pairs(long n, const char* control_path) {
  ::mkdir("a", 0755);
  ::mkdir("b", 0755);
  FILE* control = std::fopen(control_path, "w");
  if (control == nullptr) return 1;
  char a[32], b[32];
  for (long i = 0; i < n; ++i) {
    name_of('a', i, a);
    name_of('b', i, b);
    std::string_view bytes(content, make_content(i, false));
    if (!write_file(a, bytes, kStamp) || !write_file(b, bytes, kStamp)) {
      std::perror(a);
      return 1;
    }
    std::fprintf(control, "%s %s\n", a, b);
  }
  return std::fclose(control) == 0 ? 0 : 1;
}

// Every EVERY-th pair: B gets new bytes and a later stamp; with reset_a, A
// also gets its first bytes and stamp back, as a run that copied B left it.
int change_pairs(long n, long every, bool reset_a) {
  char a[32], b[32];
  for (long i = 0; i < n; i += every) {
    name_of('a', i, a);
    name_of('b', i, b);
    if (reset_a && !write_file(a, {content, make_content(i, false)}, kStamp)) {
      std::perror(a);
      return 1;
    }
    if (!write_file(b, {content, make_content(i, true)}, kLaterStamp)) {
      std::perror(b);
      return 1;
    }
  }
  return 0;
}

bool same_file(const char* x, const char* y) {
  static char bx[kMaxContent], by[kMaxContent];
  Fd fx(::open(x, O_RDONLY | O_CLOEXEC)), fy(::open(y, O_RDONLY | O_CLOEXEC));
  struct stat sx, sy;
  if (!fx.is_open() || !fy.is_open() || ::fstat(fx.get(), &sx) != 0 ||
      ::fstat(fy.get(), &sy) != 0 || sx.st_size != sy.st_size ||
      sx.st_mtim.tv_sec != sy.st_mtim.tv_sec) {
    return false;
  }
  for (;;) {
    ssize_t nx = ::read(fx.get(), bx, sizeof bx);
    ssize_t ny = ::read(fy.get(), by, sizeof by);
    if (nx != ny || nx < 0) return false;
    if (nx == 0) return true;
    if (std::memcmp(bx, by, static_cast<size_t>(nx)) != 0) return false;
  }
}

int count_differing(long n) {
  char a[32], b[32];
  long differ = 0;
  for (long i = 0; i < n; ++i) {
    name_of('a', i, a);
    name_of('b', i, b);
    if (!same_file(a, b)) ++differ;
  }
  std::printf("%ld\n", differ);
  return 0;
}

// FNV-1a over the status fields a write, rename or stamp would change.
int fingerprint(long n) {
  uint64_t h = 0xcbf29ce484222325u;
  auto mix = [&h](int64_t v) {
    for (int k = 0; k < 8; ++k) {
      h ^= static_cast<uint64_t>(v >> (8 * k)) & 0xffu;
      h *= 0x100000001b3u;
    }
  };
  char path[32];
  for (long i = 0; i < n; ++i) {
    for (char side : {'a', 'b'}) {
      name_of(side, i, path);
      struct stat st;
      if (::stat(path, &st) != 0) {
        std::perror(path);
        return 1;
      }
      mix(static_cast<int64_t>(st.st_ino));
      mix(st.st_size);
      mix(st.st_ctim.tv_sec);
      mix(st.st_ctim.tv_nsec);
      mix(st.st_mtim.tv_sec);
      mix(st.st_mtim.tv_nsec);
    }
  }
  std::printf("%016llx\n", static_cast<unsigned long long>(h));
  return 0;
}

int make_big(const char* path, long mib) {
  static uint64_t block[1 << 17];  // 1 MiB
  Fd fd(::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd.is_open()) return 1;
  uint64_t x = 0x9E3779B97F4A7C15u;
  for (long m = 0; m < mib; ++m) {
    for (uint64_t& w : block) {  // xorshift64: fast and incompressible enough
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      w = x;
    }
    if (!write_all(fd.get(), {reinterpret_cast<char*>(block), sizeof block}).ok()) return 1;
  }
  struct timespec times[2] = {};
  times[0].tv_sec = times[1].tv_sec = kStamp;
  return ::futimens(fd.get(), times) == 0 && fd.close() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  const bool sized = mode == "pairs" || mode == "change" || mode == "reset";
  if (sized && argc == 5) {
    fixed_size = static_cast<size_t>(std::atol(argv[4]));
    if (fixed_size < kMinContent || fixed_size > kMaxContent) {
      write_all(2, "makedata: BYTES must lie between 64 and 65536\n");
      return 2;
    }
    --argc;
  }
  if (mode == "pairs" && argc == 4) return make_pairs(std::atol(argv[2]), argv[3]);
  if (mode == "change" && argc == 4) {
    return change_pairs(std::atol(argv[2]), std::atol(argv[3]), false);
  }
  if (mode == "reset" && argc == 4)
    return change_pairs(std::atol(argv[2]), std::atol(argv[3]), true);
  if (mode == "differ" && argc == 3) return count_differing(std::atol(argv[2]));
  if (mode == "fingerprint" && argc == 3) return fingerprint(std::atol(argv[2]));
  if (mode == "big" && argc == 4) return make_big(argv[2], std::atol(argv[3]));
  write_all(2,
            "usage: makedata pairs N CONTROL [BYTES] | change|reset N EVERY [BYTES] | differ N |"
            " fingerprint N | big PATH MIB\n");
  return 2;
}
