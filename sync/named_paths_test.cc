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

}  // namespace
