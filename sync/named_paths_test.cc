#include "sync/named_paths.h"

#include <gtest/gtest.h>

namespace {

TEST(NamedPaths, PrefixOfATopAsGiven) {
  EXPECT_EQ(path_prefix("home"), "home/");
  EXPECT_EQ(path_prefix("home/"), "home/");
  EXPECT_EQ(path_prefix("/"), "/");
  EXPECT_EQ(path_prefix("."), "./");
}

// A path counts below a top only by its whole first component: "home2/a"
// is not "home"'s, and a top's own path names no file below it.
TEST(NamedPaths, OnlyPathsBelowEitherTopAreHeld) {
  NamedPaths named(path_prefix("home"), path_prefix("/media/usb/"));
  for (const char* path : {"home/a", "home2/b", "/media/usb/sub/c", "/media/usbx/d", "home",
                           "home/", "usb/e", "elsewhere/home/f", "home/g h"}) {
    named.note(path);
  }
  named.seal();
  const struct {
    const char* rel;
    bool held;
  } cases[] = {
      {"a", true},  {"sub/c", true}, {"g h", true}, {"b", false},   {"d", false},
      {"e", false}, {"f", false},    {"", false},   {"sub", false}, {"a/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    EXPECT_EQ(named.has(c.rel), c.held);
  }
}

// The two paths of one line: kept once when they are one path below both
// tops, each on its own otherwise; either side may be outside the tops.
TEST(NamedPaths, BothPathsOfALine) {
  NamedPaths named(path_prefix("home"), path_prefix("usb"));
  named.note_pair("home/same", "usb/same");
  named.note_pair("home/left", "usb/right");
  named.note_pair("elsewhere/x", "usb/only-b");
  named.note_pair("usb/swapped-b", "home/swapped-a");
  named.note_pair("", "");
  named.seal();
  for (const char* rel : {"same", "left", "right", "only-b", "swapped-a", "swapped-b"}) {
    EXPECT_TRUE(named.has(rel)) << rel;
  }
  EXPECT_FALSE(named.has("x"));
}

// Where one top's prefix starts the other's, a path is kept below each.
TEST(NamedPaths, OverlappingPrefixesKeepBothReadings) {
  NamedPaths named(path_prefix("x"), path_prefix("x/../y"));
  named.note_pair("x/../y/f", "x/../y/f");
  named.seal();
  EXPECT_TRUE(named.has("f"));
  EXPECT_TRUE(named.has("../y/f"));
}

}  // namespace
