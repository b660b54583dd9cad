// twinfold: keeps the pairs of files that a control file lists in step.
#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "os/fd.h"
#include "screen/quote.h"
#include "sync/add_pairs.h"
#include "sync/run.h"

namespace {

constexpr std::string_view kUsage = "usage: twinfold [OPTION]... CONTROL_FILE\n";
constexpr std::string_view kVersion =
    "twinfold (TWINFOLD) 1.0\n"
    "Copyright (C) 2026 the TWINFOLD project.\n"
    "License MIT: <https://opensource.org/license/mit>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";
constexpr std::string_view kHelp =
    "usage: twinfold [OPTION]... CONTROL_FILE\n"
    "   or: twinfold --add [--exclude=PATTERN]... DIR_A DIR_B CONTROL_FILE\n"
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
    "Paths holding blanks, tabs, line feeds or carriage returns are written with\n"
    "fstab's escapes (\\040, \\011, \\012, \\015; a backslash that would read as\n"
    "one \\134, a leading # \\043). A line beginning with # and a blank line are\n"
    "kept as they are and count as no pair. A copy makes its missing\n"
    "directories. Two files of equal content are given the later time, not copied.\n"
    "\n"
    "Keys: Enter starts the run, any other key ends the program untouched;\n"
    "any key at the closing prompt. From a script: twinfold --yes FILE\n"
    "(without --yes, the end of the input declines at the start).\n"
    "\n"
    "Paths are taken from the current directory (the last -C DIR when given).\n"
    "Stamps are local time: run under the same TZ each time, as another zone\n"
    "makes files look changed. FAT keeps times to 2 seconds; times compare to\n"
    "the even second. Lines may end with LF or CR LF and are written with CR LF;\n"
    "a line of more than 8318 characters is reported and kept whole. Large files\n"
    "are copied in 8 MiB chunks. The screens need a terminal of 80x24 or more.\n"
    "\n"
    "Exit status: 0 every pair settled (or declined at the start; --help and\n"
    "--version), 1 one or more pairs reported, 2 the run could not start, the\n"
    "control file was not replaced or output failed, 128+N stopped by signal N\n"
    "(130 Ctrl-C, 141 a closed pipe, 143 SIGTERM).\n"
    "With --add: 0 done, 1 done but something was said and left out (a\n"
    "directory that cannot be read, a name too long), 2 refused or not recorded.\n"
    "\n"
    "  -C, --directory=DIR\n"
    "                 change to DIR before anything else: CONTROL_FILE, the\n"
    "                 paths it lists and rqx.rqx are taken from DIR; each\n"
    "                 further -C is taken from the one before\n"
    "  --add DIR_A DIR_B CONTROL_FILE\n"
    "                 append to CONTROL_FILE (made if missing) a pair for each\n"
    "                 regular file under DIR_A or DIR_B that no line names yet,\n"
    "                 as DIR_A/PATH DIR_B/PATH; no screen, no key; with two\n"
    "                 files, FILE_A FILE_B, that one pair:\n"
    "                 twinfold --add ~/docs /media/usb/docs pairs.txt\n"
    "  --exclude=PATTERN\n"
    "                 with --add, leave out what PATTERN matches as fnmatch(3)\n"
    "                 does, on the path below DIR or any name: --exclude='*.tmp'\n"
    "  -n, --dry-run  decide and report every pair as a run would, but create,\n"
    "                 copy, stamp and replace nothing\n"
    "  -y, --yes      start without waiting for Enter and end without waiting\n"
    "                 for a key (for cron and scripts)\n"
    "  -v, --verbose  name each copy on standard error\n"
    "                 (with --add, each pair added and each file skipped)\n"
    "  -h, --help     show this text\n"
    "  -V, --version  show the version\n"
    "  --             ends the options: a control file named -x is given as\n"
    "                 'twinfold -- -x' or 'twinfold ./-x'\n"
    "\n"
    "See twinfold(1).\n";

// The long options that have no letter.
constexpr int kAddOption = 256;
constexpr int kExcludeOption = 257;

constexpr std::string_view kTry = "Try 'twinfold --help' for more information.\n";

// "twinfold: WHAT'ARG'AFTER" on standard error, the argument quoted, then the Try line.
int usage_error(std::string_view what, std::string_view arg, std::string_view after = "") {
  write_all(2, "twinfold: ");
  write_all(2, what);
  write_all(2, "'");
  write_quoted(2, arg);
  write_all(2, "'");
  write_all(2, after);
  write_all(2, "\n");
  write_all(2, kTry);
  return 2;
}

// The message for the option getopt_long refused at arg, as GNU tools word it.
int option_error(std::string_view arg, const option* long_options) {
  if (arg.starts_with("--")) {
    const std::string_view name = arg.substr(2, arg.find('=') - 2);
    int matches = 0;
    const option* match = nullptr;
    for (const option* o = long_options; o->name != nullptr; ++o) {
      if (std::string_view(o->name) == name) {
        matches = 1;
        match = o;
        break;
      }
      if (std::string_view(o->name).starts_with(name)) {
        ++matches;
        match = o;
      }
    }
    if (matches > 1) return usage_error("option ", arg, " is ambiguous");
    if (matches == 1 && name.size() + 2 < arg.size()) {
      return usage_error("option ", std::string("--") + match->name, " doesn't allow an argument");
    }
  }
  if (optopt != 0) {
    const char letter = static_cast<char>(optopt);
    return usage_error("invalid option -- ", {&letter, 1});
  }
  return usage_error("unrecognized option ", arg);
}

// The message for an option given without its argument, as GNU tools word it.
int missing_argument(std::string_view arg, const option* long_options) {
  if (arg.starts_with("--")) {
    for (const option* o = long_options; o->name != nullptr; ++o) {
      if (o->val == optopt) {
        return usage_error("option ", std::string("--") + o->name, " requires an argument");
      }
    }
  }
  const char letter = static_cast<char>(optopt);
  return usage_error("option requires an argument -- ", {&letter, 1});
}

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

// --add and its options as the command line gives them.
struct AddCommandLine {
  bool given = false;
  AddOptions options;
  // --add, or an option of its: a mistake without it is said as one.
  bool wanted() const { return given || !options.excludes.empty(); }
};

void take_add_option(int opt, const char* arg, AddCommandLine& add) {
  if (opt == kAddOption) {
    add.given = true;
  } else {
    add.options.excludes.emplace_back(arg);
  }
}

// twinfold --add DIR_A DIR_B CONTROL_FILE, once its command line is known good.
int add_command(int operands, char** operand, AddCommandLine& add, const RunOptions& options,
                const std::vector<const char*>& directories) {
  if (!add.given) return usage_error("option ", "--exclude", " needs --add");
  if (options.dry_run) return usage_error("option ", "--dry-run", " cannot be given with --add");
  if (operands < 3) {
    write_all(2, "twinfold: --add needs DIR_A DIR_B CONTROL_FILE\n");
    write_all(2, kTry);
    return 2;
  }
  if (operands > 3) return usage_error("extra operand ", operand[3]);
  if (!change_directories(directories)) return 2;
  add.options.verbose = options.verbose;
  return add_pairs(operand[0], operand[1], operand[2], add.options);
}

}  // namespace

int main(int argc, char** argv) {
  if (!open_closed_standard_streams()) return 2;  // before anything else is opened
  static const option kLongOptions[] = {
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {"dry-run", no_argument, nullptr, 'n'},
      {"yes", no_argument, nullptr, 'y'},
      {"verbose", no_argument, nullptr, 'v'},
      {"directory", required_argument, nullptr, 'C'},
      {"add", no_argument, nullptr, kAddOption},
      {"exclude", required_argument, nullptr, kExcludeOption},
      {nullptr, 0, nullptr, 0},
  };
  opterr = 0;  // the messages below name the program as "twinfold", whatever argv[0] says
  RunOptions options;
  AddCommandLine add;
  std::vector<const char*> directories;
  int opt;
  // The leading ':' tells a missing argument (':') from an unknown option ('?').
  while ((opt = getopt_long(argc, argv, ":hVnyvC:", kLongOptions, nullptr)) != -1) {
    switch (opt) {
      case 'C':
        directories.push_back(optarg);
        break;
      case 'n':
        options.dry_run = true;
        break;
      case 'y':
        options.yes = true;
        break;
      case 'v':
        options.verbose = true;
        break;
      case kAddOption:
      case kExcludeOption:
        take_add_option(opt, optarg, add);
        break;
      case 'h':
        return write_all(1, kHelp).ok() ? 0 : 2;
      case 'V':
        return write_all(1, kVersion).ok() ? 0 : 2;
      case ':':
        return missing_argument(argv[optind - 1], kLongOptions);
      default:
        // A long option is the argument before optind; a short one may be
        // within the argument at optind, and optopt names it.
        return option_error(optind > 1 ? argv[optind - 1] : "", kLongOptions);
    }
  }
  if (add.wanted()) return add_command(argc - optind, argv + optind, add, options, directories);
  if (optind == argc) {
    write_all(2, kUsage);
    write_all(2, kTry);
    return 2;
  }
  if (optind + 1 < argc) return usage_error("extra operand ", argv[optind + 1]);
  // Once the command line is known good: a mistake in it changes nothing.
  if (!change_directories(directories)) return 2;
  return run_twinfold(argv[optind], options);
}
