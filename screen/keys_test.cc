/*
 * Drives the key decoder from both ends: decode_key gets scripted events through a KeySource, and
 * get_key reads a real pipe or pseudo-terminal placed over descriptor 0. An extended key is
 * expected as two results, 0 and then its scan code. The second comes through decode_key's queued
 * argument, but from the following call of get_key. The tests of get_key change the process's own
 * standard input, so a fixture saves it and puts it back.
 */
#include "screen/keys.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

namespace {

// Bytes as they arrive, kNoByte where the sender paused longer than any wait.
struct Script {
  std::deque<int> events;
  bool waited_forever_on_pause = false;
};

// A pause can only answer a wait that has a limit, so one met under a negative wait_ms is recorded
// for keys_of to report.
int next_scripted(void* ctx, int wait_ms) {
  auto* s = static_cast<Script*>(ctx);
  if (s->events.empty()) return kInputEnd;
  const int e = s->events.front();
  s->events.pop_front();
  if (e == kNoByte && wait_ms < 0) s->waited_forever_on_pause = true;
  return e;
}

// The keys get_key would return, one after another, until the script is used up.
std::vector<int> keys_of(std::vector<int> events, bool terminal) {
  Script script{{events.begin(), events.end()}};
  std::vector<int> keys;
  // Runs until the events are gone, so a pause the decoder left unread would start another key:
  // for Escape and a pause, {27} also shows that the pause was consumed.
  while (!script.events.empty()) {
    int queued = -1;
    keys.push_back(decode_key(KeySource{next_scripted, &script}, terminal, &queued));
    if (queued >= 0) keys.push_back(queued);
  }
  EXPECT_FALSE(script.waited_forever_on_pause);
  return keys;
}

std::vector<int> bytes(const std::string& s, bool pause_after = false) {
  std::vector<int> v(s.begin(), s.end());
  // Where char is signed, a byte from 0x80 up would otherwise become a negative int.
  for (int& b : v) b = static_cast<unsigned char>(b);
  if (pause_after) v.push_back(kNoByte);
  return v;
}

struct KeyCase {
  const char* name;
  std::vector<int> events;
  std::vector<int> keys;
};

TEST(DecodeKey, TerminalBytesBecomePcKeyCodes) {
  // A sequence that is not known still yields one pair, 0 and 0, and is swallowed whole: after
  // forty digits and the tilde, x is a key of its own. A carriage return that breaks a sequence is
  // swallowed with it, while a letter after a bare Escape is kept.
  const std::vector<KeyCase> cases = {
      {"Enter", bytes("\r"), {13}},
      {"Escape alone", bytes("\x1b", true), {27}},
      {"Ctrl-C", bytes("\x03"), {3}},
      {"a letter", bytes("q"), {'q'}},
      {"F1 as SS3", bytes("\x1bOP"), {0, 59}},
      {"F2 F3 F4", bytes("\x1bOQ\x1bOR\x1bOS"), {0, 60, 0, 61, 0, 62}},
      {"F1 as CSI 11~", bytes("\x1b[11~"), {0, 59}},
      {"F5 F6 F10", bytes("\x1b[15~\x1b[17~\x1b[21~"), {0, 63, 0, 64, 0, 68}},
      {"F11 F12", bytes("\x1b[23~\x1b[24~"), {0, 133, 0, 134}},
      {"Linux console F1 and F5", bytes("\x1b[[A\x1b[[E"), {0, 59, 0, 63}},
      {"arrows", bytes("\x1b[A\x1b[B\x1b[D\x1b[C"), {0, 72, 0, 80, 0, 75, 0, 77}},
      {"arrows as SS3", bytes("\x1bOA\x1bOD"), {0, 72, 0, 75}},
      {"Ctrl-Up is Up", bytes("\x1b[1;5A"), {0, 72}},
      {"Home and End", bytes("\x1b[H\x1b[F\x1bOH\x1bOF"), {0, 71, 0, 79, 0, 71, 0, 79}},
      {"Home and End by number",
       bytes("\x1b[1~\x1b[4~\x1b[7~\x1b[8~"),
       {0, 71, 0, 79, 0, 71, 0, 79}},
      {"Insert Delete PgUp PgDn",
       bytes("\x1b[2~\x1b[3~\x1b[5~\x1b[6~"),
       {0, 82, 0, 83, 0, 73, 0, 81}},
      {"unknown sequences", bytes("\x1b[99~\x1b[Z\x1b[2A"), {0, 0, 0, 0, 0, 0}},
      {"overlong parameters", bytes("\x1b[" + std::string(40, '1') + "~x"), {0, 0, 'x'}},
      {"broken off sequence", bytes("\x1b[1", true), {0, 0}},
      {"broken by a control", bytes("\x1b[1\rz"), {0, 0, 'z'}},
      {"Escape then a letter", bytes("\x1bx"), {27, 'x'}},
      {"Escape twice", bytes("\x1b\x1b"), {27, 27}},
      {"line feed is not Enter", bytes("\n"), {10}},
      {"end of input", {kInputEnd}, {kKeyEnd}},
      {"stop signal", {kInputStop}, {kKeyStop}},
      {"stop during a sequence", {27, '[', kInputStop}, {kKeyStop}},
  };
  for (const KeyCase& c : cases) EXPECT_EQ(keys_of(c.events, true), c.keys) << c.name;
}

TEST(DecodeKey, PipedBytesAreKeysOneByOne) {
  // Without a terminal no sequence is assembled, so ESC O P stays three keys where the terminal
  // case gives 0 and 59.
  const std::vector<KeyCase> cases = {
      {"line feed is Enter", bytes("\n"), {13}},
      {"carriage return is Enter", bytes("\r"), {13}},
      {"escape sequence is plain bytes", bytes("\x1bOP"), {27, 'O', 'P'}},
      {"end of input is not Enter", {kInputEnd}, {kKeyEnd}},
      {"stop signal", {kInputStop}, {kKeyStop}},
  };
  for (const KeyCase& c : cases) EXPECT_EQ(keys_of(c.events, false), c.keys) << c.name;
}

// Puts fd over standard input for the life of the fixture.
class StdinTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // dup2 also closes what the test left on descriptor 0.
    dup2(saved_stdin, 0);
    close(saved_stdin);
  }
  // Takes over fd, which must not be 0: the close would then shut the new standard input.
  void replace_stdin(int fd) {
    ASSERT_EQ(dup2(fd, 0), 0);
    close(fd);
  }
  // Initialized when the fixture is constructed, before a test body can replace descriptor 0.
  int saved_stdin = dup(0);
};

TEST_F(StdinTest, GetKeyFromAPipe) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ASSERT_EQ(write(p[1], "\nx", 2), 2);
  // With no writer left, the reads after the two bytes report end of file instead of blocking.
  close(p[1]);
  replace_stdin(p[0]);
  EXPECT_EQ(get_key(), 13);
  EXPECT_EQ(get_key(), 'x');
  EXPECT_EQ(get_key(), kKeyEnd);
  EXPECT_EQ(get_key(), kKeyEnd) << "the end stays the end";
}

// Types bytes into the terminal once get_key has put it in key mode, as a
// user would: in the terminal's cooked mode they would be a signal, a line or
// an echo.
int type_key(int master, const std::string& typed) {
  // get_key blocks its caller, so the typing needs a thread of its own. It polls through the
  // master until ISIG is off, for at least five seconds (5000 sleeps of 1 ms).
  std::thread typist([&] {
    termios t;
    for (int i = 0; i < 5000; ++i) {
      if (tcgetattr(master, &t) == 0 && !(t.c_lflag & ISIG)) {
        EXPECT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
        return;
      }
      usleep(1000);
    }
    ADD_FAILURE() << "get_key never took the terminal into key mode";
    EXPECT_GT(write(master, "\n", 1), 0);  // lets a cooked read return
  });
  const int key = get_key();
  // The thread holds references to this function's arguments, so it must finish before the return.
  typist.join();
  return key;
}

TEST_F(StdinTest, GetKeyFromATerminalInKeyModeAndRestoresIt) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  replace_stdin(slave);
  termios before;
  ASSERT_EQ(tcgetattr(0, &before), 0);
  // These flags must be on at the start, or the checks below would prove little: with ICRNL left
  // on, for example, Enter would arrive as 10, not 13.
  ASSERT_TRUE(before.c_lflag & ISIG);
  ASSERT_TRUE(before.c_lflag & ECHO);
  ASSERT_TRUE(before.c_iflag & ICRNL);

  EXPECT_EQ(type_key(master, "\x03"), 3) << "Ctrl-C";
  EXPECT_EQ(type_key(master, "\r"), 13) << "Enter";
  EXPECT_EQ(type_key(master, "\x1b[A"), 0) << "Up";
  // Nothing is typed for this call; the 72 has to be left over from the Up key.
  EXPECT_EQ(get_key(), 72) << "its scan code, already waiting";
  EXPECT_EQ(type_key(master, "\x1b"), 27) << "Escape alone";

  termios after;
  ASSERT_EQ(tcgetattr(0, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  char echoed[16];
  // With no echo there is nothing to read, and a blocking read would hang here.
  fcntl(master, F_SETFL, O_NONBLOCK);
  EXPECT_LT(read(master, echoed, sizeof echoed), 1) << "nothing was echoed";
  close(master);
}

}  // namespace
