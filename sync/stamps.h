// Modification stamps as DOS date and time words, their stamp text, and the
// mapping to and from the host's clock through local time.
#ifndef TWINFOLD_SYNC_STAMPS_H_
#define TWINFOLD_SYNC_STAMPS_H_

#include <cstdint>
#include <ctime>

#include "sync/pair_state.h"

// Local time of t as date and time words: seconds rounded down to even,
// times before 1980 read as 1980-01-01 00:00:00, after 2107 as 2107-12-31 23:59:58;
// true when t was such a time and its words are only a bound.
bool stamp_words_from_time(time_t t, uint16_t* date_word, uint16_t* time_word);
// The clock time whose local time the words name (mktime, daylight saving left to it).
time_t time_from_stamp_words(uint16_t date_word, uint16_t time_word);
ftime ftime_from_words(uint16_t date_word, uint16_t time_word);
// Writes "%04u-%02u-%02u %02u:%02u:%02u" and its NUL into buf (kKeySize bytes).
void make_stamp_text(const ftime& ft, char* buf);
// Sets path's modification stamp from the words through a read-only handle;
// the access time is left as it is. Nothing is reported.
void set_file_stamp(const char* path, uint16_t date_word, uint16_t time_word);
// The same through a descriptor the caller holds; false when it failed.
bool set_stamp_on(int fd, uint16_t date_word, uint16_t time_word);

#endif  // TWINFOLD_SYNC_STAMPS_H_
