// A file's modification stamp set from DOS date and time words, for the sync
// tests: built on sync's own conversion of the words to a clock time.
#ifndef TWINFOLD_TESTS_SUPPORT_STAMP_FILE_H_
#define TWINFOLD_TESTS_SUPPORT_STAMP_FILE_H_

#include <cstdint>
#include <ctime>
#include <string>

#include "sync/stamps.h"
#include "tests/support/file_helpers.h"

namespace test_support {

// Sets path's modification time to the local time the words name, to the
// whole second; the access time is left as it is. False when the words name
// no clock time or the time could not be set (nothing is created).
inline bool set_file_stamp(const std::string& path, uint16_t date_word, uint16_t time_word) {
  const time_t t = time_from_stamp_words(date_word, time_word);
  return t != static_cast<time_t>(-1) && set_mtime(path, t);
}

}  // namespace test_support

#endif  // TWINFOLD_TESTS_SUPPORT_STAMP_FILE_H_
