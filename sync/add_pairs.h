// twinfold --add: new pairs appended to a control file, for the files of two
// directory trees that no line names yet, or for one pair of files.
#ifndef TWINFOLD_SYNC_ADD_PAIRS_H_
#define TWINFOLD_SYNC_ADD_PAIRS_H_

#include <string>
#include <vector>

struct AddOptions {
  std::vector<std::string> excludes;  // fnmatch(3) patterns for the path and each name
  bool verbose = false;               // each pair added and each file skipped, on standard error
  bool quiet = false;                 // not even the count of pairs added
};

// Exit statuses of --add.
constexpr int kAddDone = 0;      // every file found is named, the new pairs recorded
constexpr int kAddReported = 1;  // the same, but a directory could not be read or a file was
                                 // not added for a reason that was said
constexpr int kAddFailed = 2;    // refused, or the control file was not replaced

// Appends to the control file at control_path a line for each regular file
// under path_a or path_b (two directories) that no line names yet, or the
// line of the pair path_a path_b (two files); through the work file and a
// rename under the lock a run takes. Says on standard error what it added.
int add_pairs(const char* path_a, const char* path_b, const char* control_path,
              const AddOptions& options);

#endif  // TWINFOLD_SYNC_ADD_PAIRS_H_
