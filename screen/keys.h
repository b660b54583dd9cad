// Turning the bytes a terminal or a pipe delivers into the PC's key codes:
// a function or cursor key is 0 followed by its scan code.
#ifndef TWINFOLD_SCREEN_KEYS_H_
#define TWINFOLD_SCREEN_KEYS_H_

// How long an Escape waits for the rest of an escape sequence before it
// counts as the Escape key, and how long each further byte of one may take.
constexpr int kEscapeWaitMs = 50;
constexpr int kSequenceByteWaitMs = 100;

// What a byte source returns besides a byte (0..255).
constexpr int kNoByte = -1;     // nothing came within the wait
constexpr int kInputEnd = -2;   // end of input, or a read error
constexpr int kInputStop = -3;  // a stop signal arrived while waiting

constexpr int kKeyEnd = 4;    // the key for the end of input: not Enter
constexpr int kKeyStop = 27;  // the key for a stop signal: Escape

// Where keys come from: next(ctx, wait_ms) returns a byte or one of the
// values above; a negative wait waits as long as it takes.
struct KeySource {
  int (*next)(void* ctx, int wait_ms);
  void* ctx;
};

// Reads one key. terminal: escape sequences are decoded; otherwise every
// byte is a key and a line feed is Enter. A second code that must follow
// (a scan code, or the byte after a lone Escape) goes to *queued, else -1.
int decode_key(KeySource src, bool terminal, int* queued);

// Waits for one key on standard input and returns its code, 0..255, or the
// second code of the last one. Draws the frame first.
int get_key();

// Whether keys come from a terminal, typed by someone who sees the screen,
// rather than from a pipe or a file.
bool keys_from_terminal();
// Drops every key typed ahead on a terminal, so that the next get_key waits
// for one typed from now on; bytes from a pipe or a file are all kept.
void discard_typed_keys();

#endif  // TWINFOLD_SCREEN_KEYS_H_
