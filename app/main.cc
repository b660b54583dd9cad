// twinfold: keeps the pairs of files that a control file lists in step.
#include <cstring>
#include <string_view>

#include "platform/fd.h"
#include "sync/run.h"

namespace {

constexpr std::string_view kUsage = "usage: twinfold CONTROL_FILE\n";
constexpr std::string_view kVersion = "twinfold 1.0\n";
constexpr std::string_view kHelp =
    "usage: twinfold CONTROL_FILE\n"
    "\n"
    "Keeps pairs of files in step. Each line of CONTROL_FILE names a pair:\n"
    "  PATH_A PATH_B [DATE TIME SIZE]\n"
    "separated by spaces. A new pair is written as its two paths alone.\n"
    "\n"
    "After Enter at the start screen, every pair is visited: the newer file is\n"
    "copied over the older one (a missing file is made from the other), the copy\n"
    "takes its source's modification time, and the line is rewritten with that\n"
    "time and the size. Pairs that cannot be settled are reported and their\n"
    "lines kept as they were. The new lines are written to rqx.rqx in the\n"
    "current directory, which then replaces CONTROL_FILE.\n"
    "\n"
    "Keys: Enter starts the run, any other key ends the program untouched;\n"
    "any key at the closing prompt. From a script: printf '\\n\\n' | twinfold FILE\n"
    "\n"
    "Exit status: 0 every pair settled (or declined at the start), 1 one or more\n"
    "pairs reported, 2 the run could not start or the control file was not\n"
    "replaced, 128+N stopped by signal N.\n"
    "\n"
    "  --help     show this text\n"
    "  --version  show the version\n"
    "\n"
    "See twinfold(1).\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    write_all(2, kUsage);
    return 2;
  }
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) return write_all(1, kHelp).ok() ? 0 : 2;
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0)
    return write_all(1, kVersion).ok() ? 0 : 2;
  return run_twinfold(argv[1]);
}
