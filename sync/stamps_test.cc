#include "sync/stamps.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <limits>
#include <string>

#include "sync/temp_dir_test.h"
#include "tests/support/zone.h"

namespace {

using sync_test::stamp_text;
using sync_test::Words;
using sync_test::words_of;
using test_support::read_file;
using test_support::set_file_stamp;
using test_support::write_file;

constexpr Words kEarliest = words_of(1980, 1, 1, 0, 0, 0);
constexpr Words kLatest = words_of(2107, 12, 31, 23, 59, 58);

// Runs each test in a chosen time zone and puts the caller's back afterwards.
class ZoneTest : public sync_test::TempDirTest {
 protected:
  // A zone name without its tzdata file would silently read as UTC.
  void use_zone(const std::string& zone) {
    if (zone != "UTC") {
      ASSERT_EQ(access(("/usr/share/zoneinfo/" + zone).c_str(), R_OK), 0)
          << "time zone data for " << zone << " is missing: install tzdata";
    }
    zone_.use(zone);
  }
  static time_t utc(int year, int month, int day, int hour, int minute, int second) {
    struct tm tm = {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return timegm(&tm);
  }
  static Words words_at(time_t t) {
    Words w = {};
    stamp_words_from_time(t, &w.date, &w.time);
    return w;
  }

 private:
  test_support::ScopedZone zone_;
};

TEST(StampText, WritesEveryFieldAsItIs) {
  const struct {
    Words words;
    const char* text;
  } cases[] = {
      {{0, 0}, "1980-00-00 00:00:00"},
      {kLatest, "2107-12-31 23:59:58"},
      {words_of(1996, 3, 17, 14, 5, 32), "1996-03-17 14:05:32"},
      {{0, 0x1F}, "1980-00-00 00:00:62"},  // seconds field 31
      {{0xFFFF, 0xFFFF}, "2107-15-31 31:63:62"},
  };
  for (const auto& c : cases) {
    char buf[kKeySize];
    std::memset(buf, 'x', sizeof buf);
    make_stamp_text(ftime_from_words(c.words.date, c.words.time), buf);
    EXPECT_STREQ(buf, c.text);
    EXPECT_EQ(std::strlen(buf), static_cast<size_t>(kStampTextLen));
  }
}

TEST(StampText, CharacterOrderIsTimeOrder) {
  const std::string end_1999 = stamp_text(words_of(1999, 12, 31, 23, 59, 58));
  const std::string start_2000 = stamp_text(words_of(2000, 1, 1, 0, 0, 0));
  EXPECT_LT(end_1999, start_2000);
  EXPECT_EQ(end_1999.compare(stamp_text(words_of(1999, 12, 31, 23, 59, 58))), 0);
  EXPECT_LT(stamp_text(words_of(2023, 9, 30, 23, 59, 58)),
            stamp_text(words_of(2023, 10, 1, 0, 0, 0)));
}

TEST(StampWords, FtimeFieldsFollowTheWords) {
  const ftime ft =
      ftime_from_words(words_of(2001, 9, 8, 7, 6, 54).date, words_of(2001, 9, 8, 7, 6, 54).time);
  EXPECT_EQ(ft.ft_year, 21u);
  EXPECT_EQ(ft.ft_month, 9u);
  EXPECT_EQ(ft.ft_day, 8u);
  EXPECT_EQ(ft.ft_hour, 7u);
  EXPECT_EQ(ft.ft_min, 6u);
  EXPECT_EQ(ft.ft_tsec, 27u);
}

// Setting a stamp from words and reading it back must give the same words in
// every zone, including the hours around both daylight saving changes.
TEST_F(ZoneTest, WordsSurviveTheRoundTripThroughTheClock) {
  const Words stamps[] = {
      kEarliest,
      words_of(1999, 12, 31, 23, 59, 58),
      words_of(2000, 2, 29, 12, 34, 56),
      words_of(2023, 3, 26, 1, 59, 58),   // last stamp before the spring gap
      words_of(2023, 3, 26, 3, 0, 0),     // first one after it
      words_of(2023, 10, 29, 1, 59, 58),  // before the repeated hour
      words_of(2023, 10, 29, 2, 30, 0),   // inside it
      words_of(2023, 10, 29, 3, 0, 0),    // after it
      words_of(2038, 1, 19, 3, 14, 8),    // beyond a 32-bit clock
      kLatest,
  };
  for (const char* zone : {"UTC", "Europe/Berlin", "Australia/Lord_Howe"}) {
    use_zone(zone);
    for (const Words& w : stamps) {
      const time_t t = time_from_stamp_words(w.date, w.time);
      EXPECT_EQ(words_at(t), w) << zone << " " << stamp_text(w);
    }
  }
}

TEST_F(ZoneTest, BothPassesOfTheRepeatedHourReadAsTheSameStamp) {
  use_zone("Europe/Berlin");
  const Words half_past_two = words_of(2023, 10, 29, 2, 30, 0);
  const time_t summer = utc(2023, 10, 29, 0, 30, 0);  // 02:30 CEST
  const time_t winter = utc(2023, 10, 29, 1, 30, 0);  // 02:30 CET
  EXPECT_EQ(words_at(summer), half_past_two);
  EXPECT_EQ(words_at(winter), half_past_two);
  const time_t back = time_from_stamp_words(half_past_two.date, half_past_two.time);
  EXPECT_TRUE(back == summer || back == winter) << back;
}

TEST_F(ZoneTest, ClockTimesMapThroughLocalTime) {
  const struct {
    const char* zone;
    time_t t;
    Words words;
  } cases[] = {
      {"UTC", utc(2000, 1, 1, 0, 0, 1), words_of(2000, 1, 1, 0, 0, 0)},  // odd second rounds down
      {"UTC", utc(2024, 2, 29, 23, 59, 59), words_of(2024, 2, 29, 23, 59, 58)},
      {"Europe/Berlin", utc(2024, 7, 1, 22, 0, 0), words_of(2024, 7, 2, 0, 0, 0)},   // CEST
      {"Europe/Berlin", utc(2024, 1, 1, 22, 0, 0), words_of(2024, 1, 1, 23, 0, 0)},  // CET
      {"UTC", 0, kEarliest},
      {"UTC", utc(1979, 12, 31, 23, 59, 59), kEarliest},
      {"Europe/Berlin", utc(1979, 12, 31, 22, 59, 59), kEarliest},  // 23:59:59 local, 1979
      {"UTC", utc(1980, 1, 1, 0, 0, 0), kEarliest},
      {"UTC", std::numeric_limits<time_t>::min(), kEarliest},
      {"UTC", utc(2107, 12, 31, 23, 59, 59), kLatest},
      {"UTC", utc(2108, 1, 1, 0, 0, 0), kLatest},
      {"UTC", utc(3000, 6, 1, 0, 0, 0), kLatest},
      {"UTC", std::numeric_limits<time_t>::max(), kLatest},
  };
  for (const auto& c : cases) {
    use_zone(c.zone);
    EXPECT_EQ(stamp_text(words_at(c.t)), stamp_text(c.words)) << c.zone << " " << c.t;
  }
}

// The tests stamp their files from words: the stamp set must read back as
// the same words in every zone, to the whole second, the rest of the file
// left alone.
TEST_F(ZoneTest, SetStampIsReadBackAsTheSameWords) {
  const std::string file = path("f");
  ASSERT_TRUE(write_file(file, "content\r\n\x1A"));
  struct timespec times[2] = {{1234567890, 0}, {0, UTIME_OMIT}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  for (const char* zone : {"UTC", "Europe/Berlin"}) {
    use_zone(zone);
    for (const Words& w : {kEarliest, words_of(2023, 10, 29, 2, 30, 0), kLatest}) {
      EXPECT_TRUE(set_file_stamp(file, w.date, w.time));
      struct stat st;
      ASSERT_EQ(stat(file.c_str(), &st), 0);
      EXPECT_EQ(words_at(st.st_mtim.tv_sec), w) << zone << " " << stamp_text(w);
      EXPECT_EQ(st.st_mtim.tv_nsec, 0);
      EXPECT_EQ(st.st_atim.tv_sec, 1234567890);  // access time left alone
    }
  }
  EXPECT_EQ(read_file(file), "content\r\n\x1A");
}

TEST_F(ZoneTest, SetStampOnAMissingPathCreatesNothing) {
  const std::string missing = path("missing");
  EXPECT_FALSE(set_file_stamp(missing, kLatest.date, kLatest.time));
  EXPECT_NE(access(missing.c_str(), F_OK), 0);
}

}  // namespace
