/*
 * Checks write_quoted by sending its output through a pipe and comparing what is read back, first
 * for single escapes and then for a long mixed text.
 */
#include "screen/quote.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "os/fd.h"

namespace {

std::string quote_through_pipe(const std::string& text) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  Fd in(fds[0]), out(fds[1]);
  // The whole output is written before any is read, so it must fit in the pipe's buffer or this
  // call would block.
  EXPECT_TRUE(write_quoted(out.get(), text).ok());
  // The read loop ends only once the write end is closed.
  out.close();
  std::string got;
  char buf[4096];
  ssize_t n;
  while ((n = read(in.get(), buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  return got;
}

TEST(Quote, EscapesWhatCouldActOnATerminal) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain name.txt", "plain name.txt"},
      {"\x1b[2J", "\\033[2J"},
      {"a\tb\nc\r\x7f", "a\\011b\\012c\\015\\177"},
      {"back\\slash", "back\\134slash"},
      {"\xc3\xa9t\xc3\xa9 \xe6\x97\xa5", "\xc3\xa9t\xc3\xa9 \xe6\x97\xa5"},  // printable UTF-8
      {"\x9b"
       "31m",
       "\\23331m"},  // raw C1 CSI
      {"\xc2\x9b"
       "31m",
       "\\302\\23331m"},                    // UTF-8 C1 CSI
      {"\xff\xc3", "\\377\\303"},           // invalid, cut short
      {"\xe0\x80\xaf", "\\340\\200\\257"},  // overlong
      {"\xed\xa0\x80", "\\355\\240\\200"},  // surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(quote_through_pipe(c.in), c.out) << c.out;
}

TEST(Quote, LongTextGoesWhole) {
  std::string text;
  // Gives 7000 bytes that quote to 10000, more than one read of the 4096-byte buffer can return.
  for (int i = 0; i < 3000; ++i) text += i % 3 ? "\xe6\x97\xa5" : "\x01";
  std::string want;
  for (int i = 0; i < 3000; ++i) want += i % 3 ? "\xe6\x97\xa5" : "\\001";
  EXPECT_EQ(quote_through_pipe(text), want);
}

}  // namespace
