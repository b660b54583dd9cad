#include "sync/add_pairs.h"

#include <fcntl.h>
#include <linux/limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

#include "os/files.h"
#include "os/real_file_system.h"
#include "os/signals.h"
#include "os/text_file.h"
#include "screen/quote.h"
#include "sync/add_control.h"
#include "sync/add_operands.h"
#include "sync/add_skip.h"
#include "sync/named_paths.h"
#include "sync/replace.h"
#include "sync/run_open.h"
#include "sync/screens.h"
#include "sync/tree_walk.h"

namespace {

// One line of standard error, "twinfold: " first, outside text quoted as
// `ls -b` does, so that no name can act on a terminal.
class ErrorLine {
 public:
  explicit ErrorLine(bool* failed) : failed_(failed) { text("twinfold: "); }
  ~ErrorLine() { text("\n"); }
  ErrorLine(const ErrorLine&) = delete;
  ErrorLine& operator=(const ErrorLine&) = delete;
  ErrorLine& text(std::string_view t) { return note(write_all(2, t)); }
  ErrorLine& path(std::string_view p) { return note(write_quoted(2, p)); }

 private:
  ErrorLine& note(const Status& wrote) {
    if (!wrote.ok()) *failed_ = true;
    return *this;
  }
  bool* failed_;
};

const char* kind_text(EntryKind kind) {
  switch (kind) {
    case EntryKind::kSymlink:
      return "a symbolic link";
    case EntryKind::kDevice:
      return "a device";
    case EntryKind::kFifo:
      return "a FIFO";
    case EntryKind::kSocket:
      return "a socket";
    case EntryKind::kAvoided:
      return "the control file";
    default:
      return "not a regular file";
  }
}

bool is_file_or_absent(EntryKind kind) {
  return kind == EntryKind::kRegular || kind == EntryKind::kAbsent;
}

// Why the walk leaves a name out whatever stands there: the program's own
// files and a trash at the top. Null when it does not.
const char* own_name(const WalkEntry& entry) {
  if (entry.name == kWorkName) return "the work file";
  if (is_temporary_copy_name(entry.name)) return "a temporary copy";
  if (is_conflict_copy_name(entry.name)) return "a conflict copy";
  if (entry.depth == 0 && is_trash_name(entry.name)) return "a trash";
  return nullptr;
}

// All state of one --add: the operands, the control and work files, the
// names the control file has, and the counts.
class AddRun final : public WalkVisitor {
 public:
  AddRun(const char* path_a, const char* path_b, const char* control_path,
         const AddOptions& options)
      : path_a_(path_a),
        path_b_(path_b),
        control_path_(control_path),
        options_(options),
        named_(path_prefix(path_a), path_prefix(path_b)) {}
  int go();
  bool visit(const WalkEntry& entry) override;
  void unreadable(Side side, std::string_view rel, int error) override;
  bool stopped() override { return stop_signal() != 0; }

 private:
  void refuse(const AddOperands& operands);
  bool open_control();
  bool read_control();
  void add_one_pair();
  void add(std::string_view path_a, std::string_view path_b);
  std::string path_of(Side side, std::string_view rel) const;
  void tell_skipped(const WalkEntry& entry, const char* why);
  int finish();
  int stop();
  void unmake_control();

  const char* const path_a_;
  const char* const path_b_;
  const char* const control_path_;
  const AddOptions& options_;
  AddOperands operands_;
  NamedPaths named_;
  bool listed_ = false;  // the one-pair form: a line names the pair, either way round
  std::unique_ptr<TextReader> control_ = std::make_unique<TextReader>();
  std::unique_ptr<TextWriter> work_ = std::make_unique<TextWriter>();
  struct stat read_stat_ = {};
  bool made_ = false;  // the control file was made by this run
  off_t text_end_ = 0;
  long long added_ = 0;
  long long reported_ = 0;
  bool write_failed_ = false;
};

void AddRun::refuse(const AddOperands& operands) {
  ErrorLine line(&write_failed_);
  switch (operands.refusal) {
    case Refusal::kCannotUse:
      line.path(operands.path).text(": ").text(std::strerror(operands.error));
      break;
    case Refusal::kMissing:
      line.path(operands.path).text(": No such directory beside the directory ");
      line.path(operands.other);
      break;
    case Refusal::kNotFileOrDirectory:
      line.path(operands.path).text(": not a regular file or a directory");
      break;
    case Refusal::kSameDirectory:
      line.path(operands.path).text(" and ").path(operands.other).text(" are one directory");
      break;
    case Refusal::kInside:
      line.path(operands.path).text(" lies inside ").path(operands.other);
      break;
    case Refusal::kDirectoryBesideFile:
      line.path(operands.path).text(" is a directory, ").path(operands.other);
      line.text(" is not");
      break;
    case Refusal::kBothMissing:
      line.text("neither ").path(operands.path).text(" nor ").path(operands.other);
      line.text(" exists");
      break;
    case Refusal::kSameFile:
      line.path(operands.path).text(" and ").path(operands.other).text(" are one file");
      break;
    case Refusal::kNone:
      break;
  }
}

// Makes the control file when there is none (0666 less the umask, as any
// new file), then opens and locks it and makes the work file as a run does.
bool AddRun::open_control() {
  struct stat st;
  if (::lstat(control_path_, &st) != 0 && errno == ENOENT) {
    Fd made(::open(control_path_, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    made_ = made.is_open();
  }
  if (open_run_files(control_path_, *control_, *work_, &read_stat_, false)) return true;
  unmake_control();
  return false;
}

// A control file made here that is still empty goes again when nothing was recorded.
void AddRun::unmake_control() {
  struct stat st;
  if (made_ && ::stat(control_path_, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) {
    ::unlink(control_path_);
  }
}

// The names the control file has, and its lines into the work file as they are.
bool AddRun::read_control() {
  const std::string_view a = path_a_, b = path_b_;
  const bool read =
      read_named_paths(*control_, [&](std::string_view path_a, std::string_view path_b) {
        if (operands_.form == AddForm::kTrees) {
          named_.note_pair(path_a, path_b);
        } else if ((path_a == a && path_b == b) || (path_a == b && path_b == a)) {
          listed_ = true;
        }
      });
  named_.seal();
  Status copied = read ? status_ok() : control_->failure;
  if (copied.ok()) copied = copy_lines_as_read(control_->fd.get(), *work_, &text_end_);
  if (copied.ok()) return true;
  ErrorLine(&write_failed_)
      .text("cannot read ")
      .path(control_path_)
      .text(": ")
      .text(std::strerror(copied.error));
  return false;
}

std::string AddRun::path_of(Side side, std::string_view rel) const {
  const char* top = side == Side::kA ? path_a_ : path_b_;
  return rel.empty() ? std::string(top) : path_prefix(top) + std::string(rel);
}

void AddRun::tell_skipped(const WalkEntry& entry, const char* why) {
  if (!options_.verbose) return;
  for (const Side side : {Side::kA, Side::kB}) {
    const EntryKind kind = side == Side::kA ? entry.a : entry.b;
    if (kind == EntryKind::kAbsent) continue;
    const char* text = why != nullptr ? why : kind_text(kind);
    if (why == nullptr && is_file_or_absent(kind)) continue;
    ErrorLine(&write_failed_).text("skipped ").path(path_of(side, entry.rel)).text(": ").text(text);
  }
}

bool AddRun::visit(const WalkEntry& entry) {
  if (is_excluded(options_.excludes, entry.rel, entry.name)) return false;
  const char* own = own_name(entry);
  if (own != nullptr) {
    tell_skipped(entry, own);
    return false;
  }
  const bool dir_a = entry.a == EntryKind::kDirectory, dir_b = entry.b == EntryKind::kDirectory;
  if ((dir_a || entry.a == EntryKind::kAbsent) && (dir_b || entry.b == EntryKind::kAbsent)) {
    return true;  // a directory on one side or both: its files follow
  }
  if (dir_a || dir_b) {
    ++reported_;
    const EntryKind other = dir_a ? entry.b : entry.a;
    ErrorLine(&write_failed_)
        .path(path_of(Side::kA, entry.rel))
        .text(" ")
        .path(path_of(Side::kB, entry.rel))
        .text(": not added: a directory and ")
        .text(other == EntryKind::kRegular ? "a file" : kind_text(other));
    return false;
  }
  if (!is_file_or_absent(entry.a) || !is_file_or_absent(entry.b)) {
    tell_skipped(entry, nullptr);
    return false;
  }
  if (!named_.has(entry.rel)) add(path_of(Side::kA, entry.rel), path_of(Side::kB, entry.rel));
  return false;
}

void AddRun::unreadable(Side side, std::string_view rel, int error) {
  ++reported_;
  ErrorLine(&write_failed_)
      .text("cannot read directory ")
      .path(path_of(side, rel))
      .text(": ")
      .text(std::strerror(error));
}

// A new pair's line, when it fits; one too long is said and left out, never cut.
void AddRun::add(std::string_view path_a, std::string_view path_b) {
  if (!pair_line_fits(path_a, path_b)) {
    ++reported_;
    ErrorLine(&write_failed_)
        .path(path_a)
        .text(" ")
        .path(path_b)
        .text(": not added: too long for a control line");
    return;
  }
  write_pair_line(*work_, path_a, path_b);
  ++added_;
  if (options_.verbose)
    ErrorLine(&write_failed_).text("added ").path(path_a).text(" ").path(path_b);
}

// The one-pair form: neither file may be the control file.
void AddRun::add_one_pair() {
  for (const char* path : {path_a_, path_b_}) {
    struct stat st;
    if (::stat(path, &st) == 0 && same_file(st, read_stat_)) {
      ++reported_;
      ErrorLine(&write_failed_).path(path).text(": not added: it is the control file");
      return;
    }
  }
  if (!listed_) add(path_a_, path_b_);
}

// A stop signal: the work file goes, the control file stays as it was.
int AddRun::stop() {
  text_close(*work_);
  remove_work_file(kWorkName, work_->lock.get());
  unmake_control();
  const int signo = stop_signal();
  const char* abbrev = sigabbrev_np(signo);
  ErrorLine line(&write_failed_);
  line.text("stopped by ")
      .text(abbrev != nullptr ? std::string("SIG") + abbrev : "signal " + std::to_string(signo));
  line.text(" after ")
      .text(std::to_string(added_))
      .text(added_ == 1 ? " new pair; " : " new pairs; ");
  line.path(control_path_);
  line.text(" is unchanged");
  return 128 + signo;
}

// The work file in the control file's place, or removed when nothing was
// added; the summary. The exit status.
int AddRun::finish() {
  const Status rest = copy_after_text(control_->fd.get(), text_end_, *work_);
  const Status closed = text_close(*work_);
  char why[PATH_MAX + 128] = "";
  bool replaced = false;
  if (!rest.ok() || !closed.ok()) {
    std::snprintf(why, sizeof why, "%s %s failed: %s", rest.ok() ? "writing" : "reading",
                  rest.ok() ? kWorkName : "it",
                  std::strerror(rest.ok() ? closed.error : rest.error));
  } else if (added_ == 0) {
    remove_work_file(kWorkName, work_->lock.get());
    replaced = true;
  } else {
    RealFileSystem fs;
    replaced = replace_control_file(fs, control_path_, read_stat_, kWorkName, work_->lock.get(),
                                    why, sizeof why);
  }
  // Nothing of a failed --add is kept: the next one makes the same lines.
  if (!replaced) remove_work_file(kWorkName, work_->lock.get());
  text_release_lock(*work_);
  text_release_lock(*control_);
  if (!replaced) {
    unmake_control();
    ErrorLine(&write_failed_)
        .path(control_path_)
        .text(" not replaced: ")
        .text(why)
        .text("; nothing was added");
    return kAddFailed;
  }
  if (!options_.quiet) {
    ErrorLine line(&write_failed_);
    line.text(std::to_string(added_)).text(added_ == 1 ? " pair added to " : " pairs added to ");
    line.path(control_path_);
  }
  return reported_ > 0 ? kAddReported : kAddDone;
}

int AddRun::go() {
  install_signal_handlers();  // a stop leaves no work file behind
  operands_ = check_add_operands(path_a_, path_b_);
  if (operands_.refusal != Refusal::kNone) {
    refuse(operands_);
    return kAddFailed;
  }
  if (!open_control()) return kAddFailed;
  if (!read_control()) {
    text_close(*work_);
    remove_work_file(kWorkName, work_->lock.get());
    unmake_control();
    return kAddFailed;
  }
  if (operands_.form == AddForm::kOnePair) {
    add_one_pair();
  } else {
    const char* slash = std::strrchr(control_path_, '/');
    const FileId control{read_stat_.st_dev, read_stat_.st_ino,
                         slash == nullptr ? control_path_ : slash + 1};
    TreeWalk(operands_.top_a.get(), operands_.top_b.get(), {&control, 1}).run(*this);
  }
  const int status = stop_signal() != 0 ? stop() : finish();
  return write_failed_ ? kAddFailed : status;
}

}  // namespace

int add_pairs(const char* path_a, const char* path_b, const char* control_path,
              const AddOptions& options) {
  const auto run = std::make_unique<AddRun>(path_a, path_b, control_path, options);
  return run->go();
}
