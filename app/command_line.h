// The command line read into what the program is asked to do.
#ifndef TWINFOLD_APP_COMMAND_LINE_H_
#define TWINFOLD_APP_COMMAND_LINE_H_

#include <string_view>
#include <vector>

#include "sync/add_pairs.h"
#include "sync/run_options.h"

// --add and its options as the command line gives them.
struct AddCommandLine {
  bool given = false;
  AddOptions options;
  // --add, or an option of its: a mistake without it is said as one.
  bool wanted() const { return given || !options.excludes.empty(); }
};

struct CommandLine {
  RunOptions options;
  AddCommandLine add;
  std::vector<const char*> directories;  // -C, in turn
  int operands = 0;                      // what follows the options
  char** operand = nullptr;
};

// Reads argv into line: -1 when the program is to go on, else the status
// to end with, the mistake said on standard error (or --help, --version
// given). The operands of --add are checked by its command.
int parse_command_line(int argc, char** argv, CommandLine& line);

// "twinfold: WHAT'ARG'AFTER" on standard error, the argument quoted, then
// the Try line; 2, the status of a mistake.
int usage_error(std::string_view what, std::string_view arg, std::string_view after = "");

#endif  // TWINFOLD_APP_COMMAND_LINE_H_
