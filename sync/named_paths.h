// The relative paths below two tops that a control file names already,
// held as one block of bytes and a sorted index, so that a control file of
// a million lines costs its names' bytes and a few words a name.
#ifndef TWINFOLD_SYNC_NAMED_PATHS_H_
#define TWINFOLD_SYNC_NAMED_PATHS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The prefix of the paths below dir as they are written: dir and a '/'
// unless it ends in one already.
std::string path_prefix(std::string_view dir);

class NamedPaths {
 public:
  NamedPaths(std::string prefix_a, std::string prefix_b)
      : prefix_a_(std::move(prefix_a)), prefix_b_(std::move(prefix_b)) {}
  // A path a line names: kept, as its path below a top, when it is below one.
  void note(std::string_view path);
  // Both paths of a line: a pair's two paths below the tops are most often
  // the same path, which is kept once.
  void note_pair(std::string_view path_a, std::string_view path_b);
  // Sorts the index; before the first has().
  void seal();
  // Whether a line names the path below either top.
  bool has(std::string_view rel) const;

 private:
  // A path's place in bytes_: its offset in the high 48 bits, its length
  // (less than PATH_MAX) in the low 16.
  using Span = uint64_t;
  static constexpr int kLengthBits = 16;
  void keep(std::string_view rel);
  std::string_view text(Span span) const {
    return {bytes_.data() + (span >> kLengthBits), span & ((Span{1} << kLengthBits) - 1)};
  }

  const std::string prefix_a_;
  const std::string prefix_b_;
  std::string bytes_;
  std::vector<Span> index_;
};

#endif  // TWINFOLD_SYNC_NAMED_PATHS_H_
