/*
 * Runs settle_action on hand-built pair states, with no file system behind them, and checks the
 * letter it leaves in action_sw. The main table fills a ControlRecord and a PairState from each
 * row, makes one call, then compares the action, the rebuilt keyc and compare_first. Two further
 * tests cover the words given for a pair that cannot be settled, and true times that disagree with
 * the stamp texts. The state must be complete before the call, since the decision reads presence,
 * stamp texts, sizes and times from it alone.
 */
#include "sync/decide.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>

namespace {

// The stamps are compared as plain text, so their order rests on fixed-width fields running from
// year to second. kT2 and kT3 lie two seconds apart, yet already their first bytes, 1 and 2, order
// them.
constexpr const char* kT1 = "1996-03-17 14:05:32";  // kT1 < kT2 < kT3
constexpr const char* kT2 = "1999-12-31 23:59:58";
constexpr const char* kT3 = "2000-01-01 00:00:00";
// A rebuilt keyc holds a space or fills its 31 bytes. This word does neither, so finding it after
// the call proves that build_keyc did not run.
constexpr const char* kUntouched = "untouched";
// 4294967306 in full. Were sizes cut to 32 bits, a file of this size and one of 10 bytes would
// pass as equal, and a pair with equal stamps would come out as 'D' instead of being told apart.
constexpr int64_t kBig = (int64_t{1} << 32) + 10;  // same low 32 bits as 10

// Rows are filled by position, so a new field belongs at the end with a default, as size and
// compare have, or the existing rows shift.
struct Case {
  const char* name;
  bool present_a, present_b;
  char inspected;  // action_sw as inspection left it
  // Empty for a side that is missing, as no stamp was read for it.
  const char* keya;
  const char* keyb;
  int64_t fsa, fsb;
  const char* date;  // date_of_rec and time_of_rec
  const char* time;
  char expected;
  const char* keyc;         // expected keyc, or kUntouched when the decision never builds it
  const char* size = "-1";  // size_of_rec; -1: not known, never compared
  bool compare = false;     // the contents are compared before the action
};

// The order of the tests inside settle_action decides many rows. Take "17 A edited, time kept, B
// later": the stamps alone would give 'A', but the recorded size is 7 and A has 8, so A has
// changed too. B has the recorded size but not the recorded stamp, so it does not count as kept,
// and the result is 'E'. Contents are not compared, because 8 and 7 differ.
const Case kCases[] = {
    // Which files are present, and whether their stamps were read.
    {"1 neither there", false, false, ' ', "", "", 0, 0, "", "", 'E', kUntouched},
    {"2 only B, read", false, true, ' ', "", kT1, 0, 5, "1999-12-31", "23:59:58", 'A', kUntouched},
    {"3 only B, stamp failed", false, true, 'E', "", kT1, 0, 5, "", "", 'E', kUntouched},
    {"4 only A, read", true, false, ' ', kT1, "", 5, 0, "", "", 'B', kUntouched},
    {"5 only A, stamp failed", true, false, 'E', kT1, "", 5, 0, "", "", 'E', kUntouched},
    {"6 both, stamp failed", true, true, 'E', kT1, kT1, 5, 5, "", "", 'E', kUntouched},
    // Equal stamp texts.
    {"7 in step, other record", true, true, ' ', kT2, kT2, 7, 7, "1996-03-17", "14:05:32", 'D',
     kT1},
    {"7 in step, no record", true, true, ' ', kT2, kT2, 7, 7, "", "", 'D', " "},
    {"8 sizes differ", true, true, ' ', kT2, kT2, 7, 8, "1999-12-31", "23:59:58", 'E', kT2},
    {"8 sizes differ past 32 bits", true, true, ' ', kT2, kT2, kBig, 10, "", "", 'E', " "},
    // Recorded stamp equal to one side.
    {"9 A untouched, B later", true, true, ' ', kT2, kT3, 1, 2, "1999-12-31", "23:59:58", 'A', kT2},
    {"10 A untouched, B earlier", true, true, ' ', kT2, kT1, 1, 2, "1999-12-31", "23:59:58", 'E',
     kT2},
    {"11 B untouched, A later", true, true, ' ', kT3, kT2, 1, 2, "1999-12-31", "23:59:58", 'B',
     kT2},
    {"12 B untouched, A earlier", true, true, ' ', kT1, kT2, 1, 2, "1999-12-31", "23:59:58", 'E',
     kT2},
    // First run for the pair.
    {"13 no record, A earlier", true, true, ' ', kT1, kT2, 1, 2, "", "", 'A', " "},
    {"14 no record, B earlier", true, true, ' ', kT3, kT2, 1, 2, "", "", 'B', " "},
    {"15 both changed", true, true, ' ', kT2, kT3, 1, 2, "1996-03-17", "14:05:32", 'E', kT1},
    // Recorded stamps that match no stamp text.
    {"16 date without time", true, true, ' ', kT1, kT2, 1, 2, "1996-03-17", "", 'E', "1996-03-17 "},
    {"16 date without time, in step", true, true, ' ', kT1, kT1, 3, 3, "1996-03-17", "", 'D',
     "1996-03-17 "},
    {"16 another form", true, true, ' ', "1996-03-17 14:05:32", kT2, 1, 2, "1996-3-17", "14:05:32",
     'E', "1996-3-17 14:05:32"},
    {"16 joined text over 31", true, true, ' ', kT1, kT2, 1, 2, "1996-03-17",
     "14:05:32.123456789abc", 'E', "1996-03-17 14:05:32.123456789ab"},
    {"16 long date and time", true, true, ' ', kT1, kT2, 1, 2,
     "1996-03-17-1996-03-17-1996-03-17-1996", "14:05:32", 'E', "1996-03-17-1996-03-17-1996-03-1"},
    // Text order: bytes are unsigned, and a text that begins the other is the lesser.
    {"byte above 0x7F is later", true, true, ' ', kT2, "\xC3\xA9\x39\x39-12-31 23:59:58", 1, 2,
     "1999-12-31", "23:59:58", 'A', kT2},
    {"start of a text is lesser", true, true, ' ', "2000-01-01 ", kT3, 1, 2, "2000-01-01", "", 'A',
     "2000-01-01 "},
    // A recorded size: a file of another size has changed whatever its time.
    {"17 in step before the size", true, true, ' ', kT2, kT2, 7, 7, "1996-03-17", "14:05:32", 'D',
     kT1, "5"},
    {"17 A edited, time kept, B later", true, true, ' ', kT2, kT3, 8, 7, "1999-12-31", "23:59:58",
     'E', kT2, "7"},
    {"17 B edited, time kept, A later", true, true, ' ', kT3, kT2, 7, 8, "1999-12-31", "23:59:58",
     'E', kT2, "7"},
    {"17 A edited, same times", true, true, ' ', kT2, kT2, 8, 7, "1999-12-31", "23:59:58", 'B', kT2,
     "7"},
    {"17 B edited, same times", true, true, ' ', kT2, kT2, 7, 8, "1999-12-31", "23:59:58", 'A', kT2,
     "7"},
    {"17 A edited, B earlier", true, true, ' ', kT2, kT1, 8, 7, "1999-12-31", "23:59:58", 'E', kT2,
     "7"},
    {"17 both sizes differ", true, true, ' ', kT2, kT2, 8, 9, "1999-12-31", "23:59:58", 'E', kT2,
     "7"},
    {"17 A resized, B's time moved", true, true, ' ', kT2, kT3, 8, 7, "1996-03-17", "14:05:32", 'E',
     kT1, "7"},
    {"17 sizes as recorded", true, true, ' ', kT2, kT3, 7, 7, "1999-12-31", "23:59:58", 'A', kT2,
     "7"},
    {"17 size past 32 bits", true, true, ' ', kT2, kT2, kBig, 10, "1999-12-31", "23:59:58", 'A',
     kT2, "4294967306"},
    {"17 signed size", true, true, ' ', kT2, kT2, 8, 7, "1999-12-31", "23:59:58", 'B', kT2, "+7"},
    {"17 size with trailing blanks", true, true, ' ', kT2, kT2, 8, 7, "1999-12-31", "23:59:58", 'B',
     kT2, "7 \t "},
    {"17 size missing", true, true, ' ', kT2, kT3, 8, 7, "1999-12-31", "23:59:58", 'A', kT2, ""},
    {"17 size not known", true, true, ' ', kT2, kT3, 8, 7, "1999-12-31", "23:59:58", 'A', kT2,
     "-1"},
    {"17 size beyond 64 bits", true, true, ' ', kT2, kT3, 8, 7, "1999-12-31", "23:59:58", 'A', kT2,
     "99999999999999999999"},
    // Sizes equal where the times say both changed or a first run finds them
    // apart: equal contents settle the pair, else the action stands.
    {"18 no record, A earlier, same size", true, true, ' ', kT1, kT2, 4, 4, "", "", 'A', " ", "-1",
     true},
    {"18 no record, B earlier, same size", true, true, ' ', kT3, kT2, 4, 4, "", "", 'B', " ", "-1",
     true},
    {"18 both changed, same size", true, true, ' ', kT2, kT3, 4, 4, "1996-03-17", "14:05:32", 'E',
     kT1, "-1", true},
    {"18 both resized alike", true, true, ' ', kT2, kT3, 8, 8, "1996-03-17", "14:05:32", 'E', kT1,
     "7", true},
    {"18 one resized, other kept", true, true, ' ', kT2, kT3, 8, 8, "1999-12-31", "23:59:58", 'E',
     kT2, "7", true},
    {"18 A older than recorded, same size", true, true, ' ', kT1, kT3, 4, 4, "1999-12-31",
     "23:59:58", 'E', kT2},
    {"18 only B, same size", false, true, ' ', "", kT1, 4, 4, "", "", 'A', kUntouched},
    {"18 one untouched, same size", true, true, ' ', kT2, kT3, 4, 4, "1999-12-31", "23:59:58", 'A',
     kT2},
};

// GoogleTest finds this overload through the namespace of Case and prints the row's name in a
// failure, where it would otherwise dump the struct's raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

// The fixture holds no state: each row builds its own record and pair, so rows can run alone or in
// any order.
class DecideTest : public ::testing::TestWithParam<Case> {};

TEST_P(DecideTest, SettlesTheAction) {
  const Case& c = GetParam();
  auto rec = std::make_unique<ControlRecord>();
  // The decision reads only the date, time and size of the record; the names merely fill it in.
  std::strcpy(rec->file_name_a, "a");
  std::strcpy(rec->file_name_b, "b");
  // strcpy checks no bounds, so a row's text must fit its field. The longest date here has 37
  // characters and needs 38 bytes; it is keyc that gets cut, to 31 characters.
  std::strcpy(rec->date_of_rec, c.date);
  std::strcpy(rec->time_of_rec, c.time);
  std::strcpy(rec->size_of_rec, c.size);
  PairState st;
  st.a.present = c.present_a;
  st.b.present = c.present_b;
  // Each step of the decision runs only while this is a blank. An 'E' left by inspection therefore
  // passes straight through, and keyc stays unbuilt.
  st.action_sw = c.inspected;
  std::strcpy(st.keya, c.keya);
  std::strcpy(st.keyb, c.keyb);
  // Set before the call, so that a keyc left alone can be told from one built out of an empty
  // record, which is a single space.
  std::strcpy(st.keyc, kUntouched);
  // The rows set no true times or clamped flags; how those override the texts is tested in
  // DecideTrueTimes below.
  st.fsa = c.fsa;
  st.fsb = c.fsb;

  settle_action(*rec, st);

  EXPECT_EQ(st.action_sw, c.expected);
  // This also pins where the decision stopped: a missing side settles the pair before keyc is
  // built, while a pair in step is settled just after it.
  EXPECT_STREQ(st.keyc, c.keyc);
  EXPECT_EQ(st.compare_first, c.compare);
}

// GoogleTest takes only letters, digits and underscores in a parameter's name, so "7 in step, no
// record" becomes 7_in_step__no_record. Names must still differ after this change, or the suite
// cannot register them.
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  std::string name;
  for (const char* p = info.param.name; *p != '\0'; ++p) {
    // The cast matters where char is signed: isalnum is undefined for negative values other than
    // EOF.
    name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Outcomes, DecideTest, ::testing::ValuesIn(kCases), case_name);

// Every pair the decision cannot settle says why, in plain words.
TEST(DecideReasons, EachUnsettledPairSaysWhy) {
  const struct {
    const char* keya;
    const char* keyb;
    int64_t fsa, fsb;
    const char* date;  // recorded
    const char* time;
    // Only A's mode is set. neither_there looks at A before B, and with both modes 0 it reports
    // both files as missing.
    mode_t mode_a;  // of a side that is not a regular file; 0: missing
    bool present_a, present_b;
    const char* reason;
    // Empty means no known size, so the size step is skipped. In the last row, sizes 1 and 2 both
    // differ from the recorded 5, which reports both as changed although A still has the recorded
    // stamp.
    const char* size = "";  // recorded
  } cases[] = {
      {"", "", 0, 0, "", "", 0, false, false, "both files are missing"},
      {"", "", 0, 0, "", "", S_IFDIR | 0755, false, false, "A is a directory"},
      {"", "", 0, 0, "", "", S_IFIFO | 0644, false, false, "A is not a regular file"},
      {kT1, kT1, 1, 2, "", "", 0, true, true, "same time, different sizes"},
      {kT2, kT1, 1, 2, "1999-12-31", "23:59:58", 0, true, true,
       "file B is older than the recorded time"},
      {kT1, kT2, 1, 2, "1999-12-31", "23:59:58", 0, true, true,
       "file A is older than the recorded time"},
      {kT3, kT3, 1, 2, "1999-12-31", "23:59:58", 0, true, true, "same time, different sizes"},
      {kT2, kT3, 1, 2, "1996-03-17", "14:05:32", 0, true, true,
       "both files changed since the last run"},
      {kT2, kT3, 1, 2, "1999-12-31", "23:59:58", 0, true, true,
       "both files changed since the last run", "5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    auto rec = std::make_unique<ControlRecord>();
    std::strcpy(rec->date_of_rec, c.date);
    std::strcpy(rec->time_of_rec, c.time);
    std::strcpy(rec->size_of_rec, c.size);
    // action_sw is not set here, so the test relies on a new PairState starting with a blank;
    // otherwise no step would run and no reason would be given.
    PairState st;
    st.a.present = c.present_a;
    st.b.present = c.present_b;
    st.a.mode = c.mode_a;
    std::strcpy(st.keya, c.keya);
    std::strcpy(st.keyb, c.keyb);
    st.fsa = c.fsa;
    st.fsb = c.fsb;
    settle_action(*rec, st);
    EXPECT_EQ(st.action_sw, 'E');
    EXPECT_STREQ(reason_text(st.reason).text, c.reason);
  }
}

// Stamp texts that hide or invert the order of the true times prove nothing.
TEST(DecideTrueTimes, TextsThatMisleadSettleNothing) {
  constexpr const char* kFloor = "1980-01-01 00:00:00";  // every earlier time reads as this
  const struct {
    const char* name;
    const char* keya;
    const char* keyb;
    time_t time_a, time_b;
    // A clamped flag counts only when the two texts are equal. With different texts, the order of
    // the texts is checked against the true times instead.
    bool clamped_a, clamped_b;
    char expected;
  } cases[] = {
      {"both clamped, true times differ", kFloor, kFloor, 0, 86400, true, true, 'E'},
      {"both clamped, one true time", kFloor, kFloor, 0, 0, true, true, 'D'},
      {"one clamped, one ordinary: the order holds", kFloor, kT1, 0, 827071532, true, false, 'A'},
      // The repeated hour: A's text is the later one, but B was written later.
      {"texts against the true times", "2024-10-27 02:30:00", "2024-10-27 02:10:00", 1729989000,
       1729991400, false, false, 'E'},
      {"texts with the true times", kT2, kT1, 946684798, 827071532, false, false, 'B'},
      {"equal texts within one even second", kT1, kT1, 827071532, 827071533, false, false, 'D'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // With no recorded stamp, a pair whose texts can be believed is handled as a first run: the
    // earlier side is overwritten, so kT2 against kT1 gives 'B'.
    auto rec = std::make_unique<ControlRecord>();
    PairState st;
    st.a.present = st.b.present = true;
    // Only whole seconds are set. In the repeated hour, A's text 02:30 is later than B's 02:10,
    // but 1729989000 is less than 1729991400, so text and time disagree and the pair is left
    // unsettled.
    st.a.mtime.tv_sec = c.time_a;
    st.b.mtime.tv_sec = c.time_b;
    st.clamped_a = c.clamped_a;
    st.clamped_b = c.clamped_b;
    std::strcpy(st.keya, c.keya);
    std::strcpy(st.keyb, c.keyb);
    // Equal sizes let equal texts end as 'D', unless the check of true times stops them first.
    st.fsa = st.fsb = 7;
    settle_action(*rec, st);
    EXPECT_EQ(st.action_sw, c.expected);
    // A settled pair is given no reason, so the text is checked only for 'E'. Which of the two
    // texts is due depends on whether the stamps are equal, the same test settle_action uses.
    if (c.expected == 'E') {
      EXPECT_STREQ(reason_text(st.reason).text,
                   std::strcmp(c.keya, c.keyb) == 0
                       ? "the times lie outside what a stamp can tell apart"
                       : "the stamps order the files against their true times");
    }
  }
}

}  // namespace
