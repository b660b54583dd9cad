// twinfold: keeps the pairs of files that a control file lists in step.
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "command_line.h"
#include "help.h"
#include "os/fd.h"
#include "screen/quote.h"
#include "sync/add_pairs.h"
#include "sync/run.h"

namespace {

// Changes to each of dirs in turn, each taken from the one before. False,
// with the reason on standard error, at the first that cannot be entered.
bool change_directories(const std::vector<const char*>& dirs) {
  for (const char* dir : dirs) {
    if (::chdir(dir) == 0) continue;
    const int error = errno;
    write_all(2, "twinfold: cannot change to directory '");
    write_quoted(2, dir);
    write_all(2, "': ");
    write_all(2, std::strerror(error));
    write_all(2, "\n");
    return false;
  }
  return true;
}

// Opens /dev/null on each of descriptors 0 to 2 that is closed. Else the
// control or work file would take one, and the error lines and reasons
// written to it would end up in the new control file. False when one
// cannot be opened.
bool open_closed_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor: those below fd are open.
    if (::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd) return false;
  }
  return true;
}

// twinfold --add DIR_A DIR_B CONTROL_FILE, once its command line is known good.
int add_command(CommandLine& line) {
  const RunOptions& options = line.options;
  AddCommandLine& add = line.add;
  const int operands = line.operands;
  char** operand = line.operand;
  if (!add.given) return usage_error("option ", "--exclude", " needs --add");
  if (options.dry_run) return usage_error("option ", "--dry-run", " cannot be given with --add");
  if (operands < 3) {
    write_all(2, "twinfold: --add needs DIR_A DIR_B CONTROL_FILE\n");
    write_all(2, kTry);
    return 2;
  }
  if (operands > 3) return usage_error("extra operand ", operand[3]);
  if (!change_directories(line.directories)) return 2;
  add.options.verbose = options.verbose;
  add.options.quiet = options.quiet;
  return add_pairs(operand[0], operand[1], operand[2], add.options);
}

}  // namespace

int main(int argc, char** argv) {
  if (!open_closed_standard_streams()) return 2;  // before anything else is opened
  // One malloc arena for every thread: the status pool's hundred threads on
  // a share allocate a few bytes each, and would each make an arena of its own.
  mallopt(M_ARENA_MAX, 1);
  CommandLine line;
  if (const int status = parse_command_line(argc, argv, line); status >= 0) return status;
  if (line.add.wanted()) return add_command(line);
  // Once the command line is known good: a mistake in it changes nothing.
  if (!change_directories(line.directories)) return 2;
  return run_twinfold(line.operand[0], line.options);
}
