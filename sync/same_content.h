// Whether two files hold the same bytes, read through the file-system seam.
#ifndef TWINFOLD_SYNC_SAME_CONTENT_H_
#define TWINFOLD_SYNC_SAME_CONTENT_H_

#include <cstddef>
#include <span>

#include "os/file_info.h"
#include "os/file_system.h"

// True when the files at path_a and path_b are still the ones seen_a and
// seen_b describe (size and time) and hold the same bytes. Reads both in
// blocks of half of area each and stops at the first difference; files of
// different sizes are never read. Any failure, or a file changed since it
// was seen, answers false: the pair then goes its usual way.
bool same_content(FileSystem& fs, const char* path_a, const FileInfo& seen_a, const char* path_b,
                  const FileInfo& seen_b, std::span<char> area);

#endif  // TWINFOLD_SYNC_SAME_CONTENT_H_
