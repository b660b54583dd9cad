/*
 * Feeds locale_is_utf8 a table of LC_ALL, LC_CTYPE and LANG values directly, so the environment of
 * the run plays no part.
 */
#include "screen/terminal.h"

#include <gtest/gtest.h>

namespace {

// A nullptr field stands for a variable that is not set.
struct LocaleCase {
  const char* lc_all;
  const char* lc_ctype;
  const char* lang;
  bool utf8;
};

TEST(Terminal, LocaleDecidesWhetherTheTerminalTakesUtf8) {
  // The C.UTF-8 and ISO-8859-1 rows hold even where those locales are not installed, as the name's
  // codeset then gives the same answer.
  const LocaleCase cases[] = {
      {nullptr, nullptr, nullptr, false},  // the C locale
      {nullptr, nullptr, "C.UTF-8", true},
      {nullptr, nullptr, "C", false},
      {"POSIX", nullptr, "C.UTF-8", false},  // LC_ALL first
      {"", "C.UTF-8", "C", true},            // an empty one does not count
      {nullptr, "C", "C.UTF-8", false},
      {nullptr, nullptr, "en_US.ISO-8859-1", false},
      {nullptr, nullptr, "xx_YY.utf8", true},  // not installed: the name says
      {nullptr, nullptr, "xx_YY.UTF-8@euro", true},
      {nullptr, nullptr, "xx_YY@euro", false},
  };
  for (const LocaleCase& c : cases) {
    EXPECT_EQ(locale_is_utf8(c.lc_all, c.lc_ctype, c.lang), c.utf8)
        << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_ctype ? c.lc_ctype : "-") << " "
        << (c.lang ? c.lang : "-");
  }
}

}  // namespace
