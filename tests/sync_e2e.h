// The fixture and the checks of the end-to-end tests of whole runs over
// real files: the files made, the error rows, the times kept.
#ifndef TWINFOLD_TESTS_SYNC_E2E_H_
#define TWINFOLD_TESTS_SYNC_E2E_H_

#include <ctime>
#include <string>
#include <vector>

#include "tests/support/zone.h"
#include "twinfold_e2e.h"

namespace e2e {

// Stamps are local time: run in a zone with a half-hour offset and daylight
// saving time, so that a stamp taken as UTC or without the DST shift shows.
// The zone is set before the program starts, which takes it from the test.
class SyncTest : public TwinfoldTest {
 private:
  test_support::ScopedZone zone_{"XST-5:30XDT,M3.2.0,M11.1.0"};
};

struct TestFile {
  std::string path;
  std::string content;
  time_t sec;
  long nsec;
};

void make_files(const TempDir& dir, const std::vector<TestFile>& files);

// A pair the run reports: its line as read and the reason shown under it.
struct Reported {
  std::string record;
  std::string reason;
};

// The rows 15 and below that the error lines of records leave: each written
// from row 15, column 10 on rows 15 to 19 cleared of the one before and its
// reason, wrapping at once after column 80, a line feed going to column 1 of
// the next row, trailing blanks dropped; its reason from column 10 of the row
// below its text.
std::vector<std::string> error_rows(const std::vector<Reported>& reported);
// Rows 15 to 23 but row 20, which holds the run's summary.
void expect_error_rows(const Screen& s, const std::vector<Reported>& reported);

void expect_mtime(const std::string& path, time_t sec, long nsec);

}  // namespace e2e

#endif  // TWINFOLD_TESTS_SYNC_E2E_H_
