#include "sync/stamps.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>

#include "platform/fd.h"

namespace {
constexpr int kFirstYear = 1980;  // year field 0
constexpr int kLastYear = 2107;   // year field 127

constexpr uint16_t date_word_of(unsigned year, unsigned month, unsigned day) {
  return static_cast<uint16_t>(((year - kFirstYear) << 9) | (month << 5) | day);
}
constexpr uint16_t time_word_of(unsigned hour, unsigned minute, unsigned second) {
  return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

constexpr uint16_t kEarliestDate = date_word_of(kFirstYear, 1, 1);
constexpr uint16_t kEarliestTime = time_word_of(0, 0, 0);
constexpr uint16_t kLatestDate = date_word_of(kLastYear, 12, 31);
constexpr uint16_t kLatestTime = time_word_of(23, 59, 58);
}  // namespace

bool stamp_words_from_time(time_t t, uint16_t* date_word, uint16_t* time_word) {
  struct tm tm = {};
  const bool known = localtime_r(&t, &tm) != nullptr;
  // A time localtime cannot express lies far outside the range either way.
  const bool early = known ? tm.tm_year + 1900 < kFirstYear : t < 0;
  const bool late = known ? tm.tm_year + 1900 > kLastYear : t >= 0;
  if (early) {
    *date_word = kEarliestDate;
    *time_word = kEarliestTime;
    return true;
  }
  if (late) {
    *date_word = kLatestDate;
    *time_word = kLatestTime;
    return true;
  }
  // A leap second (zones with leap seconds) reads as the last even second of its minute.
  const unsigned second = tm.tm_sec > 59 ? 59u : static_cast<unsigned>(tm.tm_sec);
  *date_word =
      date_word_of(static_cast<unsigned>(tm.tm_year + 1900), static_cast<unsigned>(tm.tm_mon + 1),
                   static_cast<unsigned>(tm.tm_mday));
  *time_word =
      time_word_of(static_cast<unsigned>(tm.tm_hour), static_cast<unsigned>(tm.tm_min), second);
  return false;
}

time_t time_from_stamp_words(uint16_t date_word, uint16_t time_word) {
  const ftime ft = ftime_from_words(date_word, time_word);
  struct tm tm = {};
  tm.tm_year = static_cast<int>(ft.ft_year) + kFirstYear - 1900;
  tm.tm_mon = static_cast<int>(ft.ft_month) - 1;
  tm.tm_mday = static_cast<int>(ft.ft_day);
  tm.tm_hour = static_cast<int>(ft.ft_hour);
  tm.tm_min = static_cast<int>(ft.ft_min);
  tm.tm_sec = static_cast<int>(ft.ft_tsec) * 2;
  tm.tm_isdst = -1;  // whether daylight saving applies is the zone's to say
  return mktime(&tm);
}

ftime ftime_from_words(uint16_t date_word, uint16_t time_word) {
  ftime ft = {};
  ft.ft_tsec = time_word & 0x1Fu;
  ft.ft_min = (time_word >> 5) & 0x3Fu;
  ft.ft_hour = (time_word >> 11) & 0x1Fu;
  ft.ft_day = date_word & 0x1Fu;
  ft.ft_month = (date_word >> 5) & 0x0Fu;
  ft.ft_year = (date_word >> 9) & 0x7Fu;
  return ft;
}

void make_stamp_text(const ftime& ft, char* buf) {
  // "%04u-%02u-%02u %02u:%02u:%02u": every field fits its width, so the text
  // is always 19 characters. Written digit by digit, as it is made twice a pair.
  auto put = [](char* at, unsigned value, int digits) {
    for (int i = digits - 1; i >= 0; --i) {
      at[i] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
  };
  put(buf, static_cast<unsigned>(ft.ft_year) + kFirstYear, 4);
  buf[4] = '-';
  put(buf + 5, static_cast<unsigned>(ft.ft_month), 2);
  buf[7] = '-';
  put(buf + 8, static_cast<unsigned>(ft.ft_day), 2);
  buf[10] = ' ';
  put(buf + 11, static_cast<unsigned>(ft.ft_hour), 2);
  buf[13] = ':';
  put(buf + 14, static_cast<unsigned>(ft.ft_min), 2);
  buf[16] = ':';
  put(buf + 17, static_cast<unsigned>(ft.ft_tsec) * 2, 2);
  buf[19] = '\0';
}

void set_file_stamp(const char* path, uint16_t date_word, uint16_t time_word) {
  // Read access only: the file is never created, emptied or written.
  Fd handle_it(::open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
  if (handle_it.is_open()) set_stamp_on(handle_it.get(), date_word, time_word);
}

bool set_stamp_on(int fd, uint16_t date_word, uint16_t time_word) {
  const time_t t = time_from_stamp_words(date_word, time_word);
  if (t == static_cast<time_t>(-1)) return false;  // no such local time: the stamp stays
  struct timespec times[2] = {};
  times[0].tv_nsec = UTIME_OMIT;  // the access time is left as it is
  times[1].tv_sec = t;
  return ::futimens(fd, times) == 0;
}
