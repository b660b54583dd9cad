// The two operands before --add's control file: two directories, or two
// files of one pair, or why neither.
#ifndef TWINFOLD_SYNC_ADD_OPERANDS_H_
#define TWINFOLD_SYNC_ADD_OPERANDS_H_

#include "os/fd.h"

enum class AddForm { kTrees, kOnePair };

enum class Refusal {
  kNone,
  kCannotUse,            // path: a status or an open failed with error
  kMissing,              // path: no directory there, beside the directory other
  kNotFileOrDirectory,   // path
  kSameDirectory,        // path and other
  kInside,               // path lies inside other
  kDirectoryBesideFile,  // path is a directory, other a file
  kBothMissing,
  kSameFile,
};

struct AddOperands {
  AddForm form = AddForm::kTrees;
  Fd top_a, top_b;  // the two directories, open, in the tree form
  Refusal refusal = Refusal::kNone;
  const char* path = nullptr;   // the operand the refusal names first
  const char* other = nullptr;  // and the second, where it names one
  int error = 0;
};

// Tells the form of path_a and path_b: two directories, neither the same
// as the other nor inside it, or two regular files (one may be missing).
AddOperands check_add_operands(const char* path_a, const char* path_b);

#endif  // TWINFOLD_SYNC_ADD_OPERANDS_H_
