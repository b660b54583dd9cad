/*
 * Builds compiled terminfo entries byte by byte and checks what the reader makes of them. One test
 * hands the bytes straight to terminfo_entry_addresses_cursor. The other writes entries from the
 * same builder into a temporary tree, points TERMINFO and TERMINFO_DIRS at it, and asks
 * terminal_type_addresses_cursor by name. The fixture saves the environment before changing it and
 * puts it back after the test.
 */
#include "screen/terminfo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/file_helpers.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr int kLegacy = 0432;
constexpr int kExtended = 01036;

// Low byte first, as le16 reads it: 0432 is 0x011A and is stored as 1a 01.
void put16(std::vector<unsigned char>& b, int v) {
  b.push_back(static_cast<unsigned char>(v & 0xFF));
  b.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
}

// A compiled entry: names, bools booleans, nums numbers, then the string
// capabilities' offsets (-1 absent, -2 cancelled) into a table of "x\0".
std::vector<unsigned char> entry(int magic, const std::string& names, int bools, int nums,
                                 const std::vector<int>& strings) {
  std::vector<unsigned char> b;
  // The size in the header counts the terminating NUL, so "t|test" gives 7.
  const int names_size = static_cast<int>(names.size()) + 1;
  // The 12-byte header: six 16-bit values, the last being the size of the string table "x\0".
  for (const int v : {magic, names_size, bools, nums, static_cast<int>(strings.size()), 2}) {
    put16(b, v);
  }
  b.insert(b.end(), names.begin(), names.end());
  b.push_back(0);
  b.insert(b.end(), static_cast<size_t>(bools), 1);
  // Numbers start on an even offset: 12 + 7 + 2 = 21 for "t|test" with two booleans, so one zero
  // byte brings them to 22.
  if (b.size() % 2 != 0) b.push_back(0);
  for (int i = 0; i < nums; ++i) {
    put16(b, 80);
    // The high half of a four-byte number; without it the string offsets would start too early for
    // the extended magic.
    if (magic == kExtended) put16(b, 0);
  }
  // The mask turns -1 into 0xFFFF and -2 into 0xFFFE, which le16 reads back as negative.
  for (const int v : strings) put16(b, v & 0xFFFF);
  b.push_back('x');
  b.push_back(0);
  return b;
}

// Eleven string capabilities, the last (index 10) being cursor_address.
std::vector<int> strings_with_cup(int cup) {
  std::vector<int> s(10, -1);
  s.push_back(cup);
  return s;
}

struct EntryCase {
  const char* name;
  std::vector<unsigned char> bytes;
  int want;
};

TEST(Terminfo, FindsCursorAddressInCompiledEntries) {
  // Its numbers fill bytes 22 to 27, so cursor_address lies at 28 + 2 * 10 = 48; cut to 30 bytes,
  // the entry ends before it and gives -1.
  const std::vector<unsigned char> good = entry(kLegacy, "t|test", 2, 3, strings_with_cup(0));
  const std::vector<EntryCase> cases = {
      {"legacy with cursor_address", good, 1},
      {"absent", entry(kLegacy, "t|test", 2, 3, strings_with_cup(-1)), 0},
      {"cancelled", entry(kLegacy, "t|test", 2, 3, strings_with_cup(-2)), 0},
      {"too few strings to have it", entry(kLegacy, "t|test", 2, 3, std::vector<int>(5, 0)), 0},
      {"32-bit numbers", entry(kExtended, "t|test", 2, 3, strings_with_cup(0)), 1},
      {"32-bit numbers, absent", entry(kExtended, "t|test", 2, 3, strings_with_cup(-1)), 0},
      {"numbers after a padding byte", entry(kLegacy, "tt|test", 2, 3, strings_with_cup(0)), 1},
      {"padding byte, absent", entry(kLegacy, "tt|test", 2, 3, strings_with_cup(-1)), 0},
      {"cut short", std::vector<unsigned char>(good.begin(), good.begin() + 30), -1},
      {"no magic", entry(0x1234, "t|test", 2, 3, strings_with_cup(0)), -1},
      {"shorter than a header", {0x1a, 0x01, 0x05}, -1},
  };
  for (const EntryCase& c : cases) {
    EXPECT_EQ(terminfo_entry_addresses_cursor(c.bytes), c.want) << c.name;
  }
}

// The environment the lookup reads, set for one test and put back after it.
class TerminfoLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // When this fails, saved_ is still empty, so TearDown leaves the environment alone.
    ASSERT_FALSE(tmp_.path().empty()) << "cannot make a temporary directory";
    dir_ = tmp_.path();
    for (const char* name : {"TERMINFO", "TERMINFO_DIRS", "HOME"}) {
      const char* v = std::getenv(name);
      saved_.push_back({name, v != nullptr ? std::optional<std::string>(v) : std::nullopt});
    }
    setenv("HOME", dir_.c_str(), 1);  // no ~/.terminfo of the user's
    unsetenv("TERMINFO");
    unsetenv("TERMINFO_DIRS");
  }
  void TearDown() override {
    for (const auto& [name, v] : saved_) {
      if (v)
        setenv(name, v->c_str(), 1);
      else
        unsetenv(name);
    }
  }
  // Writes bytes as dir_/sub/leaf/name.
  void place(const std::string& sub, const std::string& leaf, const std::string& name,
             const std::vector<unsigned char>& bytes) {
    const std::string d = dir_ + "/" + sub;
    // The result is ignored because the directory may exist from an earlier call, as "db" does for
    // the second entry.
    mkdir(d.c_str(), 0755);
    mkdir((d + "/" + leaf).c_str(), 0755);
    ASSERT_TRUE(test_support::write_file(d + "/" + leaf + "/" + name,
                                         std::string(bytes.begin(), bytes.end())));
  }

  test_support::TempDir tmp_;
  std::string dir_;
  // nullopt marks a variable that was unset, so it is unset again rather than left as an empty
  // string.
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST_F(TerminfoLookupTest, TellsTypesThatCannotPlaceTheCursor) {
  place("db", "w", "withcup", entry(kLegacy, "withcup|t", 1, 1, strings_with_cup(0)));
  place("db", "6e", "nocup", entry(kLegacy, "nocup|t", 1, 1, strings_with_cup(-1)));
  place("dirs", "l", "listed", entry(kLegacy, "listed|t", 1, 1, strings_with_cup(-1)));
  setenv("TERMINFO", (dir_ + "/db").c_str(), 1);
  setenv("TERMINFO_DIRS", (dir_ + "/none:" + dir_ + "/dirs").c_str(), 1);
  // "nocup" is found under 6e, the code of 'n'. "../db/6e/nocup" would lead to that same entry and
  // give false if it were opened; true shows that the name is turned away before the lookup.
  const struct {
    const char* term;
    bool want;
  } cases[] = {
      {"withcup", true},        {"nocup", false},  // found in the hexadecimal layout
      {"listed", false},                           // found in the second directory of TERMINFO_DIRS
      {"dumb", false},          {"", true},       {"no-such-terminal-type", true},
      {"../db/6e/nocup", true},  // no name reaches outside the directories
  };
  for (const auto& c : cases) {
    EXPECT_EQ(terminal_type_addresses_cursor(c.term), c.want) << c.term;
  }
  EXPECT_TRUE(terminal_type_addresses_cursor(nullptr));
}

}  // namespace
