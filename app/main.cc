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
    "any key at the closing prompt. From a script: twinfold --yes FILE\n"
    "(without --yes, the end of the input declines at the start, and says so\n"
    "on standard error: 'twinfold pairs.txt </dev/null' does nothing).\n"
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
    "\n"
    "  -C, --directory=DIR\n"
    "                 change to DIR before anything else: CONTROL_FILE, the\n"
    "                 paths it lists and rqx.rqx are taken from DIR; each\n"
    "                 further -C is taken from the one before\n"
    "  -n, --dry-run  decide and report every pair as a run would, but create,\n"
    "                 copy, stamp and replace nothing\n"
    "  -y, --yes      start without waiting for Enter and end without waiting\n"
    "                 for a key (for cron and scripts)\n"
    "  --prefer=RULE  settle each conflict (both files changed, one older than\n"
    "                 its recorded time, or one time with two sizes) by RULE:\n"
    "                 newer, older, a or b; the other file is first kept beside\n"
    "                 itself as NAME.conflict-YYYYMMDD-HHMMSS (its own time),\n"
    "                 then the preferred one is copied over it; newer and older\n"
    "                 leave equal times reported. Example:\n"
    "                 twinfold --prefer=newer --yes pairs.txt\n"
    "  -i, --interactive\n"
    "                 once every other pair was visited, show each conflict on\n"
    "                 its own screen: a keeps A, b keeps B, k keeps both (the\n"
    "                 newer wins, the older becomes its conflict copy), s skips\n"
    "                 it, q or Escape skips all that remain; needs a terminal,\n"
    "                 not with --yes, --dry-run or --prefer. Example:\n"
    "                 twinfold -i pairs.txt\n"
    "  --delete       a pair whose one file is gone while the other is unchanged\n"
    "                 since the recorded stamp was deleted: the other file is\n"
    "                 moved to the trash and the line dropped (both gone: the\n"
    "                 line dropped); 'twinfold --delete pairs.txt'\n"
    "  --max-delete=N stop before deleting anything when the deletions exceed\n"
    "                 N percent of the pairs with a recorded stamp (0 to 100,\n"
    "                 default 50): 'twinfold --delete --max-delete=100 pairs.txt'\n"
    "  --force        go on when one side is missing for most recorded pairs\n"
    "                 (at least half and at least 3), which otherwise stops\n"
    "                 the run before it makes any file there (an unmounted\n"
    "                 drive): 'twinfold --force pairs.txt'\n"
    "  --require=PATH start only if PATH exists, such as a marker file on a\n"
    "                 stick: 'twinfold --require=/media/stick/.twinfold pairs.txt';\n"
    "                 may be given more than once\n"
    "  -v, --verbose  name each copy on standard error; where that is the\n"
    "                 screen, in the record printed below the closing screen\n"
    "                 with every pair not settled ('twinfold -v pairs.txt')\n"
    "  -q, --quiet    no screen; on standard error only the pairs not settled\n"
    "                 and fatal errors, no summary; implies --yes (for cron:\n"
    "                 'twinfold -q pairs.txt'); not with --verbose\n"
    "      --log=FILE append a line for each event to FILE: the start, each\n"
    "                 copy, file and directory made, each pair not settled\n"
    "                 and its reason, the end and the exit status, each line\n"
    "                 stamped with the local time and the process id\n"
    "                 ('twinfold --yes --log=sync.log pairs.txt')\n"
    "  -h, --help     show this text\n"
    "  -V, --version  show the version\n"
    "  --             ends the options: a control file named -x is given as\n"
    "                 'twinfold -- -x' or 'twinfold ./-x'\n"
    "\n"
    "See twinfold(1).\n";

// The values of the long options that have no letter.
constexpr int kRequire = 256;
constexpr int kForce = 257;
constexpr int kDelete = 258;
constexpr int kMaxDelete = 259;
constexpr int kPreferOption = 260;

// A whole percentage from 0 to 100, digits only; -1 for anything else.
int percentage(std::string_view text) {
  if (text.empty() || text.size() > 3) return -1;
  int n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n <= 100 ? n : -1;
}
constexpr int kLogOption = 261;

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

// The rule --prefer names, or false for any other word.
bool prefer_of(std::string_view word, Prefer* prefer) {
  constexpr struct {
    std::string_view word;
    Prefer rule;
  } kRules[] = {
      {"newer", Prefer::kNewer}, {"older", Prefer::kOlder}, {"a", Prefer::kA}, {"b", Prefer::kB}};
  for (const auto& r : kRules) {
    if (word != r.word) continue;
    *prefer = r.rule;
    return true;
  }
  return false;
}

// The option --interactive cannot go with, or null: each either answers
// for the user or asks nothing.
const char* refused_with_interactive(const RunOptions& options) {
  if (!options.interactive) return nullptr;
  if (options.quiet) return "--quiet";
  if (options.yes) return "--yes";
  if (options.dry_run) return "--dry-run";
  if (options.prefer != Prefer::kNone) return "--prefer";
  return nullptr;
}

// After the options: one control file, and options that go together; -1
// when they do, else the status to end with, the mistake said.
int check_rest(int argc, char** argv, const RunOptions& options) {
  if (optind == argc) {
    write_all(2, kUsage);
    write_all(2, kTry);
    return 2;
  }
  if (optind + 1 < argc) return usage_error("extra operand ", argv[optind + 1]);
  if (const char* other = refused_with_interactive(options)) {
    return usage_error("option ", "--interactive", std::string(" cannot go with ") + other);
  }
  return -1;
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

// --require, --force, --delete and --max-delete into options; false, with
// the reason on standard error, for a value refused.
bool take_safeguard(int opt, const char* arg, RunOptions& options) {
  switch (opt) {
    case kRequire:
      if (*arg == '\0') return usage_error("option ", "--require", " needs a path") == 0;
      options.required.push_back(arg);
      return true;
    case kForce:
      options.force = true;
      return true;
    case kDelete:
      options.delete_missing = true;
      return true;
    default:
      options.max_delete = percentage(arg);
      if (options.max_delete >= 0) return true;
      return usage_error("invalid --max-delete ", arg, ": a whole number from 0 to 100") == 0;
  }
}

// The options that only set a field of the run's options; false for any other.
bool take_run_option(int opt, RunOptions& options) {
  switch (opt) {
    case 'n':
      options.dry_run = true;
      return true;
    case 'y':
      options.yes = true;
      return true;
    case 'v':
      options.verbose = true;
      return true;
    case 'i':
      options.interactive = true;
      return true;
    case 'q':
      options.quiet = true;
      options.yes = true;  // no screen, so no key to wait for
      return true;
    case kLogOption:
      options.log_path = optarg;
      return true;
    default:
      return false;
  }
}

// False, said on standard error, for options that cannot go together:
// --quiet silences what --verbose asks for. (--interactive, which needs the
// screen, is refused with --quiet by check_rest.)
bool options_agree(const RunOptions& options) {
  if (!options.quiet || !options.verbose) return true;
  write_all(2, "twinfold: --quiet and --verbose cannot be used together\n");
  write_all(2, kTry);
  return false;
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
      {"prefer", required_argument, nullptr, kPreferOption},
      {"interactive", no_argument, nullptr, 'i'},
      {"require", required_argument, nullptr, kRequire},
      {"force", no_argument, nullptr, kForce},
      {"delete", no_argument, nullptr, kDelete},
      {"max-delete", required_argument, nullptr, kMaxDelete},
      {"quiet", no_argument, nullptr, 'q'},
      {"log", required_argument, nullptr, kLogOption},
      {nullptr, 0, nullptr, 0},
  };
  opterr = 0;  // the messages below name the program as "twinfold", whatever argv[0] says
  RunOptions options;
  std::vector<const char*> directories;
  int opt;
  // The leading ':' tells a missing argument (':') from an unknown option ('?').
  while ((opt = getopt_long(argc, argv, ":hVnyviqC:", kLongOptions, nullptr)) != -1) {
    if (opt >= kRequire && opt <= kMaxDelete) {
      if (!take_safeguard(opt, optarg, options)) return 2;
      continue;
    }
    if (take_run_option(opt, options)) continue;
    switch (opt) {
      case 'C':
        directories.push_back(optarg);
        break;
      case kPreferOption:
        if (!prefer_of(optarg, &options.prefer)) {
          return usage_error("invalid argument ", optarg, " for '--prefer' (newer, older, a or b)");
        }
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
  if (!options_agree(options)) return 2;
  if (const int refused = check_rest(argc, argv, options); refused >= 0) return refused;
  // Once the command line is known good: a mistake in it changes nothing.
  if (!change_directories(directories)) return 2;
  return run_twinfold(argv[optind], options);
}
