// What is known about the current pair: the status of its two files, their
// stamps in both forms, their sizes and stamp texts, the recorded stamp and
// the action.
#ifndef TWINFOLD_SYNC_PAIR_STATE_H_
#define TWINFOLD_SYNC_PAIR_STATE_H_

#include <sys/types.h>

#include <cstdint>

#include "os/file_info.h"
#include "sync/reason.h"

constexpr int kKeySize = 32;  // stamp texts: 19 characters and the NUL
constexpr int kStampTextLen = 19;

// A stamp as the DOS time word followed by the date word, read as bit fields.
struct ftime {
  unsigned ft_tsec : 5;  // seconds divided by 2
  unsigned ft_min : 6;
  unsigned ft_hour : 5;
  unsigned ft_day : 5;
  unsigned ft_month : 4;
  unsigned ft_year : 7;  // years since 1980
};

struct PairState {
  FileInfo a;  // file A as inspection saw it; a.present when it is a regular file
  FileInfo b;
  ftime fta = {}, ftb = {};
  uint16_t dda = 0, tta = 0, ddb = 0, ttb = 0;
  int64_t fsa = 0, fsb = 0;  // 64-bit: files over 2 GiB must not compare equal by accident
  bool clamped_a = false, clamped_b = false;  // the stamp is a bound: the time lies outside it
  char keya[kKeySize] = {};
  char keyb[kKeySize] = {};
  char keyc[kKeySize] = {};
  char action_sw = ' ';  // ' ' undecided, then 'A', 'B', 'D' or 'E'
  Reason reason;         // with 'E': why, e.g. both files are missing
  // Both files changed, or a first run found them with different times, and
  // their sizes are equal: equal contents settle the pair without a copy.
  bool compare_first = false;
};

#endif  // TWINFOLD_SYNC_PAIR_STATE_H_
