#include "command_line.h"

#include <getopt.h>

#include <string>
#include <string_view>

#include "help.h"
#include "os/fd.h"
#include "screen/quote.h"

namespace {

// The values of the long options that have no letter.
constexpr int kRequire = 256;
constexpr int kForce = 257;
constexpr int kDelete = 258;
constexpr int kMaxDelete = 259;
constexpr int kPreferOption = 260;
constexpr int kLogOption = 261;
constexpr int kAddOption = 262;
constexpr int kExcludeOption = 263;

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

void take_add_option(int opt, const char* arg, AddCommandLine& add) {
  if (opt == kAddOption) {
    add.given = true;
  } else {
    add.options.excludes.emplace_back(arg);
  }
}

}  // namespace

// "twinfold: WHAT'ARG'AFTER" on standard error, the argument quoted, then the Try line.
int usage_error(std::string_view what, std::string_view arg, std::string_view after) {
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

int parse_command_line(int argc, char** argv, CommandLine& line) {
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
      {"add", no_argument, nullptr, kAddOption},
      {"exclude", required_argument, nullptr, kExcludeOption},
      {nullptr, 0, nullptr, 0},
  };
  opterr = 0;  // the messages below name the program as "twinfold", whatever argv[0] says
  RunOptions& options = line.options;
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
        line.directories.push_back(optarg);
        break;
      case kAddOption:
      case kExcludeOption:
        take_add_option(opt, optarg, line.add);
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
  line.operands = argc - optind;
  line.operand = argv + optind;
  if (!options_agree(options)) return 2;
  if (line.add.wanted()) return -1;
  return check_rest(argc, argv, options);
}
